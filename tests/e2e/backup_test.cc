// The backup run through the built tool, against real FTP servers (the
// simulated controllers) and scripted ones, each test's at its own block
// (addresses.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/addresses.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/tool.h"
#include "testing/script_server.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;
using Files = SimulatedRobots::Files;

// Matches durations such as "1h2m3.5s", "4.2s", "250ms", "12µs", "40ns" or a bare "0".
const char kDuration[] =
    R"((?:\d+h)?(?:\d+m)?\d+(?:\.\d+)?s|\d+(?:\.\d+)?(?:ms|µs)|\d+ns|0)";
// The first line of standard output, printed before any robot starts.
const std::string kProjectLine = "Backing up project...\n";

class BackupTest : public ::testing::Test {
 protected:
  void WriteProject(const std::vector<RobotEntry>& robots,
                    const std::string& dest = "backups") {
    project_.WriteProject(robots, dest);
  }
  // A run that overruns 120 seconds fails the test, but its result is still returned so later
  // checks can print what it did write.
  RunResult Backup(const std::string& kind) {
    RunResult r = project_.Backup(kind, std::chrono::seconds(120));
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  std::vector<fs::path> Runs() const { return project_.Runs(); }

  ProjectDir project_;
  const fs::path& dir() const { return project_.path(); }
};

// Without multiline mode, `$` matches only at the end of the whole output, so the final line must
// close it with no line end after it.
void ExpectFinalLine(const std::string& out) {
  EXPECT_TRUE(std::regex_search(
      out, std::regex(std::string("Backed up all robots in (") + kDuration + ")$")))
      << out;
}

TEST_F(BackupTest, BacksUpSeveralRobotsAtOnceByteForByte) {
  // Three MiB and 17 bytes, filled with a pattern that meets every byte value and ends off any
  // power-of-two boundary, so a short, padded or text-mode transfer shows.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 7);
  // Line ends, an empty file, NUL and 0xFF bytes: each must arrive as served, with no conversion
  // in either direction.
  const std::vector<std::pair<std::string, Files>> served = {
      {"R1", {{"main.tp", "program\r\nline\n"}, {"empty.ls", ""}, {"big.zip", big}}},
      {"R2", {{"numreg.vr", std::string("\0\x01\xff\r\n", 5)}, {"x.dat", "x"}}},
      {"R3", {{"only.sv", "sv"}}},
  };
  SimulatedRobots robots(kBlocks.backup_several_robots_at_once, served);
  ASSERT_TRUE(robots.ready()) << robots.error();
  WriteProject(robots.entries());

  RunResult r = Backup("all");
  EXPECT_EQ(r.status, 0) << r.err;

  // Standard output: the run's first line, the start lines in any order, the
  // final line without a line end.
  ASSERT_EQ(r.out.rfind(kProjectLine, 0), 0u) << r.out;
  ExpectFinalLine(r.out);
  std::multiset<std::string> starts;
  std::string middle = r.out.substr(kProjectLine.size());
  // Cutting after the last line end drops the final line, leaving only the start lines.
  middle = middle.substr(0, middle.rfind('\n') + 1);
  // The start lines go into a multiset because the robots start at once and may print in any
  // order.
  for (size_t p = 0; p < middle.size();) {
    size_t e = middle.find('\n', p);
    starts.insert(middle.substr(p, e - p));
    p = e + 1;
  }
  std::multiset<std::string> want_starts;
  for (const RobotEntry& robot : robots.entries())
    want_starts.insert("Backing up " + robot.name + " at " + robot.host);
  EXPECT_EQ(starts, want_starts);

  // One run folder named after the start time and the kind.
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The run folder's name is the start time with hyphens in place of colons, then "_" and the
  // kind.
  EXPECT_TRUE(std::regex_match(runs[0].filename().string(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}_all)")))
      << runs[0];
  for (const auto& [robot, files] : served) EXPECT_EQ(Tree(runs[0] / robot), files) << robot;

  // The log: each robot's download lines, then its finished line last.
  auto messages = LogMessages(r.err);
  // Each robot's download lines are compared as a set, since one robot's files need not be fetched
  // in the listed order.
  for (const auto& [robot, files] : served) {
    std::vector<std::string> lines = Only(messages, robot + ": ");
    std::set<std::string> got(lines.begin(), lines.end()), want;
    for (const auto& f : files) want.insert(robot + ": Downloading " + f.first);
    EXPECT_EQ(got, want);
    auto finished = Only(messages, "Finished backing up " + robot + " in ");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        finished[0], std::regex("Finished backing up " + robot + " in (" +
                                kDuration + ")")))
        << finished[0];
  }
  // Three finished lines plus one download line per file: 3 + 2 + 1 = 6.
  EXPECT_EQ(messages.size(), 3u + 6u);
}

TEST_F(BackupTest, EachKindTakesItsFiles) {
  SKIP_FOR_WINDOWS("its names differ only in letter case, which is one file name on Windows");
  // Names that probe the kind's matching: letter case ("JOB1.TP", "cfg.XML"), a name that is all
  // extension (".tp"), an extension that is not last ("a.tp.bak"), a trailing dot and no dot at
  // all.
  const std::vector<std::string> names = {
      "JOB1.tp", "JOB1.TP", "a.tp.bak", ".tp", "trailing.", "noext",
      "numreg.vr", "NUMREG.VR", "posreg.vr", "sys.vr", "prog.ls", "var.va",
      "sysmast.sv", "cam.vd", "cam.vda", "arch.zip", "log.dat", "diag.dg",
      "cfg.xml", "cfg.XML"};
  Files files;
  for (const auto& n : names) files[n] = "content of " + n;
  SimulatedRobots robots(kBlocks.backup_each_kind_takes_its_files, {{"R", files}});
  ASSERT_TRUE(robots.ready()) << robots.error();
  WriteProject(robots.entries());

  // The files each kind must take; for example "app" takes the tp and vr files but not sys.vr, and
  // "ascii" takes only lower-case extensions.
  const std::map<std::string, std::set<std::string>> want = {
      {"all", std::set<std::string>(names.begin(), names.end())},
      {"tp", {"JOB1.tp", ".tp"}},
      {"ls", {"prog.ls"}},
      {"vr", {"numreg.vr", "posreg.vr", "sys.vr"}},
      {"va", {"var.va"}},
      {"sv", {"sysmast.sv"}},
      {"vision", {"cam.vd", "cam.vda", "arch.zip"}},
      {"app", {"JOB1.tp", ".tp", "numreg.vr", "posreg.vr"}},
      {"ascii", {"prog.ls", "var.va", "log.dat", "diag.dg", "cfg.xml"}},
      {"bin", {"JOB1.tp", ".tp", "numreg.vr", "posreg.vr", "sys.vr",
               "sysmast.sv", "arch.zip"}},
  };
  // Each kind's run adds its own folder to the same destination, so a run is found by the "_" +
  // kind at the end of its name.
  for (const auto& [kind, taken] : want) {
    RunResult r = Backup(kind);
    ASSERT_EQ(r.status, 0) << kind << ": " << r.err;
    fs::path run;
    for (const auto& p : Runs())
      if (p.filename().string().ends_with("_" + kind)) run = p;
    ASSERT_FALSE(run.empty()) << kind;
    std::set<std::string> got;
    for (const auto& [path, content] : Tree(run / "R")) {
      got.insert(path);
      EXPECT_EQ(content, "content of " + path);
    }
    EXPECT_EQ(got, taken) << kind;
    // A file outside the kind is never downloaded at all, not fetched and dropped: one download
    // line per file taken.
    EXPECT_EQ(Only(LogMessages(r.err), "R: Downloading ").size(), taken.size());
  }
}

TEST_F(BackupTest, RobotNamesFormPathsAsTheyStand) {
  SimulatedRobots robots(kBlocks.backup_robot_names_form_paths,
                         {{"", {{"a.tp", "A"}}}, {"cell/R2", {{"b.tp", "B"}}}});
  ASSERT_TRUE(robots.ready()) << robots.error();
  WriteProject(robots.entries());

  RunResult r = Backup("tp");
  EXPECT_EQ(r.status, 0) << r.err;
  // The empty Name leaves two spaces between "Backing up" and "at".
  EXPECT_NE(r.out.find("Backing up  at " + robots[0].host + "\n"), std::string::npos) << r.out;
  auto messages = LogMessages(r.err);
  EXPECT_EQ(Only(messages, ": Downloading a.tp"), std::vector<std::string>{": Downloading a.tp"});
  EXPECT_EQ(Only(messages, "Finished backing up  in ").size(), 1u);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // An empty name puts the files straight into the run folder; a name with
  // a slash nests.
  EXPECT_EQ(BackupTree(runs[0]), (std::map<std::string, std::string>{
                               {"a.tp", "A"}, {"cell/R2/b.tp", "B"}}));
}

// One robot's failure ends that robot's backup alone: a controller that is
// off, one that closes without a greeting and one that refuses TYPE fail
// while the healthy robot is in the middle of a download (it holds the rest
// of its file back until two of them are done), and that robot's files and
// lines are complete. The final line names the three in project order.
TEST_F(BackupTest, EachFailingRobotEndsOnlyItsOwnBackup) {
  constexpr Block kBlock = kBlocks.backup_each_failing_robot;
  // Nothing listens at Off's address, so the connection is refused.
  const std::string off = Controller(kBlock, 2);
  ScriptServer::Script closes;
  // No greeting, then the connection closes: the robot's failure is the end of the stream.
  closes.greeting = "";
  closes.close_after_greeting = true;
  ScriptServer mute(closes, Controller(kBlock, 3), kControllerPort);
  ScriptServer::Script picky_script;
  picky_script.handlers["TYPE"] = [](Session& s, const std::string&) {
    s.Reply("500 No binary here.");
  };
  ScriptServer picky(picky_script, Controller(kBlock, 4), kControllerPort);
  const std::string big(300000, 'h');
  ScriptServer::Script healthy_script;
  healthy_script.files = {{"a.tp", "A"}, {"big.bin", big}};
  // big.bin comes in three calls to the data source: the first 100000 bytes, then, after waiting
  // for the other robots' ends, the remaining 200000, then an empty view that ends the transfer.
  healthy_script.handlers["RETR"] = [&](Session& s, const std::string& line) {
    if (line != "RETR big.bin") return ScriptServer::Default(s, line);
    s.Reply("150 Here it comes.");
    int part = 0;
    s.SendDataFrom([&]() -> std::string_view {
      if (part == 1) {
        // The others' ends: Mute was connected to, Picky said goodbye.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Bounded at 20 seconds, so a tool that never reaches the other robots fails the checks
        // below instead of hanging the server.
        while (std::chrono::steady_clock::now() < until) {
          auto sent = picky.Commands();
          // Mute's connection and Picky's QUIT are the last things those robots do, so Healthy's
          // download is still under way when both have failed.
          if (mute.Connections() > 0 && std::find(sent.begin(), sent.end(), "QUIT") != sent.end())
            break;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      // A third of the file, then the rest once the others are done.
      if (part++ == 0) return std::string_view(big).substr(0, 100000);
      if (part == 2) return std::string_view(big).substr(100000);
      return {};
    });
    s.Reply("226 Transfer complete.");
  };
  ScriptServer healthy(healthy_script, Controller(kBlock, 5), kControllerPort);
  const std::vector<RobotEntry> robots = {{"Off", off},
                                          {"Mute", mute.address()},
                                          {"Healthy", healthy.address()},
                                          {"Picky", picky.address()}};
  WriteProject(robots);

  RunResult r = Backup("all");
  // Status 3 when some robots fail; the failure line counts them and names them in project order,
  // not in the order they failed.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(r.out, "3 of 4 robots: Off, Mute, Picky")) << r.out;
  EXPECT_EQ(r.out.rfind(kProjectLine, 0), 0u) << r.out;
  for (const RobotEntry& robot : robots) {
    const std::string start = "Backing up " + robot.name + " at " + robot.host + "\n";
    EXPECT_NE(r.out.find(start), std::string::npos) << start;
  }
  auto messages = LogMessages(r.err);
  auto of = [&](const std::string& robot) {
    std::vector<std::string> lines = Only(messages, robot + ": ");
    auto finished = Only(messages, "Finished backing up " + robot + " in ");
    lines.insert(lines.end(), finished.begin(), finished.end());
    return lines;
  };
  // The refusal's wording is the system's.
  ASSERT_EQ(of("Off").size(), 1u) << r.err;
  // The fixed part of the refusal: robot, "dial", address and port; what follows it is the
  // system's wording.
  const std::string dial = "Off: dial " + off + ":" + std::to_string(kControllerPort) + ": ";
  EXPECT_EQ(of("Off")[0].rfind(dial, 0), 0u) << r.err;
  EXPECT_EQ(of("Mute"), std::vector<std::string>{"Mute: EOF"});
  EXPECT_EQ(of("Picky"), std::vector<std::string>{"Picky: 500 No binary here."});
  auto healthy_lines = of("Healthy");
  // Two download lines and the finished line, in that order.
  ASSERT_EQ(healthy_lines.size(), 3u) << r.err;
  EXPECT_EQ(healthy_lines[0], "Healthy: Downloading a.tp");
  EXPECT_EQ(healthy_lines[1], "Healthy: Downloading big.bin");
  // One line each for Off, Mute and Picky, three for Healthy.
  EXPECT_EQ(messages.size(), 6u) << r.err;
  // Picky's conversation stayed in step, so it still said goodbye.
  EXPECT_EQ(picky.Commands(), (std::vector<std::string>{"PASV", "NLST", "TYPE I", "QUIT"}));
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // No file of the three failing robots appears in the run.
  EXPECT_EQ(BackupTree(runs[0]), (std::map<std::string, std::string>{{"Healthy/a.tp", "A"},
                                                               {"Healthy/big.bin", big}}));
}

// A robot whose folder cannot be made (its Name is too long for the file
// system) fails alone, with the reason.
TEST_F(BackupTest, RobotFolderThatCannotBeMadeFailsThatRobot) {
  // Longer than common file systems allow for one file name.
  const std::string long_name(300, 'L');
  const ScriptServer::Script script = ScriptServer::Serving({{"a.tp", "A"}});
  ScriptedRobots robots(kBlocks.backup_folder_that_cannot_be_made,
                        {{long_name, script}, {"Fine", script}});
  WriteProject(robots.entries());

  RunResult r = Backup("all");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(r.out, "1 of 2 robots: " + long_name)) << r.out;
  auto messages = LogMessages(r.err);
  auto of_long = Only(messages, long_name + ": ");
  ASSERT_EQ(of_long.size(), 1u) << r.err;
  EXPECT_EQ(of_long[0].rfind(long_name + ": mkdir ", 0), 0u) << of_long[0];
  EXPECT_EQ(Only(messages, "Finished backing up Fine in ").size(), 1u);
  EXPECT_EQ(messages.size(), 3u) << r.err;
  // The robot's folder is made before its controller is dialled, so the failing robot never
  // connects.
  EXPECT_EQ(robots.server(0).Connections(), 0);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(BackupTree(runs[0]), (std::map<std::string, std::string>{{"Fine/a.tp", "A"}}));
}

// The path in the failure is written with the platform's separator
// throughout, the Name's own "/" included.
// The run folder, made once before any robot starts, cannot be made: the
// run stops before anything is backed up.
TEST_F(BackupTest, FileInPlaceOfAFolderStopsWithStatus2) {
  // A file where the destination folder should be, so the run folder beneath it cannot be made.
  WriteFile(dir() / "blocker", "a file, not a folder");
  WriteProject({{"cell/R1", Controller(kBlocks.backup_file_in_place_of_a_folder, 2)}}, "blocker");
  RunResult r = Backup("all");
  EXPECT_EQ(r.status, 2);
  // On Windows the separator must be escaped for the regex.
  const std::string sep = ToolIsWindows() ? R"(\\)" : "/";
  const std::string run = R"(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}_all)";
  // The failure ends the whole run at the start of its error output, before any robot's line.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("^panic: mkdir blocker" + sep + run + ": ")))
      << r.err;
  // The file in the way is neither removed nor overwritten.
  EXPECT_EQ(ReadFile(dir() / "blocker"), "a file, not a folder");
}

TEST_F(BackupTest, ProjectWithoutRobotsMakesNoFolder) {
  WriteFile(dir() / "vornatch.json",
            R"({"Destination":"backups","Version":"1.0.0","Robots":[]})");
  RunResult r = Backup("tp");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Your project does not have any robots. Please run `Vornatch add` "
            "to add one.\n");
  EXPECT_EQ(r.err, "");
  // An empty project ends before the destination folder is made, with nothing on the error output.
  EXPECT_FALSE(fs::exists(dir() / "backups"));
}

// A scripted controller beside a well-behaved one: the failing robot reports
// and the other finishes all the same.
TEST_F(BackupTest, FailedListingEndsOnlyThatRobot) {
  ScriptServer::Script bad;
  bad.handlers["NLST"] = ScriptServer::Answer("550 No files here.");
  ScriptedRobots robots(kBlocks.backup_failed_listing,
                        {{"Bad", bad}, {"Good", ScriptServer::Serving({{"a.tp", "A"}})}});
  WriteProject(robots.entries());

  RunResult r = Backup("all");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(r.out, "1 of 2 robots: Bad")) << r.out;
  auto messages = LogMessages(r.err);
  // The listing failure is told once, with its reason on a separate line naming the robot.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "error getting list of files"), 1);
  // The reason follows, naming the robot (Good's lines may come between).
  std::vector<std::string> of_bad;
  for (const std::string& m : messages)
    if (m.find("Good") == std::string::npos) of_bad.push_back(m);
  EXPECT_EQ(of_bad, (std::vector<std::string>{"error getting list of files",
                                           "Bad: 550 No files here."}));
  EXPECT_TRUE(Only(messages, "Finished backing up Bad").empty());
  EXPECT_EQ(Only(messages, "Finished backing up Good").size(), 1u);
  // A failed listing sends no TYPE or RETR, but QUIT still follows.
  EXPECT_EQ(robots.server(0).Commands(), (std::vector<std::string>{"PASV", "NLST", "QUIT"}));
  // Good sets binary mode once after listing, then takes a fresh passive connection for its
  // download.
  EXPECT_EQ(robots.server(1).Commands(), (std::vector<std::string>{"PASV", "NLST", "TYPE I",
                                                                   "PASV", "RETR a.tp", "QUIT"}));
}

TEST_F(BackupTest, FailedDownloadsAreReportedAfterTheLastOne) {
  ScriptServer::Script script;
  // "../up.tp" names a file above the robot's folder; the tool must refuse it without asking the
  // server.
  script.files = {{"a.tp", "A"}, {"b.tp", "B"}, {"c.tp", "C"}, {"../up.tp", "U"}};
  script.handlers["RETR"] = [](Session& s, const std::string& line) {
    if (line == "RETR b.tp") return s.Reply("550 b.tp: Permission denied.");
    ScriptServer::Default(s, line);
  };
  ScriptServer server(script, Controller(kBlocks.backup_failed_downloads, 2), kControllerPort);
  WriteProject({{"R", server.address()}});

  RunResult r = Backup("tp");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(r.out, "1 of 1 robots: R")) << r.out;
  auto messages = LogMessages(r.err);
  // One robot's downloads are logged in list order; the errors follow the last of them, counted
  // and then each on its own line, before the finished line.
  ASSERT_EQ(messages.size(), 8u) << r.err;
  EXPECT_EQ(messages[0], "R: Downloading a.tp");
  EXPECT_EQ(messages[1], "R: Downloading b.tp");
  EXPECT_EQ(messages[2], "R: Downloading c.tp");
  EXPECT_EQ(messages[3], "R: Downloading ../up.tp");
  EXPECT_EQ(messages[4], "There were 2 errors.");
  EXPECT_EQ(messages[5], "550 b.tp: Permission denied.");
  // Only the name is checked; the refusal's wording is the tool's own.
  EXPECT_NE(messages[6].find("../up.tp"), std::string::npos) << messages[6];
  EXPECT_EQ(messages[7].rfind("Finished backing up R in ", 0), 0u);
  // The refused name never reached the server, nor the disk outside the run.
  for (const auto& c : server.Commands()) EXPECT_EQ(c.find(".."), std::string::npos) << c;
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  auto backups = Tree(dir() / "backups");
  // The run's record and the destination's own files are not downloads, so they are taken out
  // before the comparison.
  backups.erase(runs[0].filename().string() + "/vornatch-run.json");  // the run's own
  EraseDestinationFiles(&backups);
  EXPECT_EQ(backups,
            (std::map<std::string, std::string>{
                {runs[0].filename().string() + "/R/a.tp", "A"},
                {runs[0].filename().string() + "/R/c.tp", "C"}}));
}

// QUIT refused after a complete backup is told, and changes nothing: the
// files are whole, and the run is a success.
TEST_F(BackupTest, RefusedQuitAfterACompleteBackupIsOnlyTold) {
  ScriptServer::Script script = ScriptServer::Serving({{"a.tp", "A"}});
  // Every other command is served as usual; only QUIT is refused.
  script.handlers["QUIT"] = ScriptServer::Answer("500 Not now.");
  ScriptServer server(script, Controller(kBlocks.backup_refused_quit, 2), kControllerPort);
  WriteProject({{"R", server.address()}});

  RunResult r = Backup("all");
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectFinalLine(r.out);
  auto messages = LogMessages(r.err);
  ASSERT_EQ(messages.size(), 3u) << r.err;
  EXPECT_EQ(messages[0], "R: Downloading a.tp");
  EXPECT_EQ(messages[1].rfind("Finished backing up R in ", 0), 0u);
  // The refused QUIT comes after the finished line and leaves the status at 0.
  EXPECT_EQ(messages[2], "R: 500 Not now.");
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(BackupTree(runs[0]), (std::map<std::string, std::string>{{"R/a.tp", "A"}}));
}

TEST_F(BackupTest, FiftyRobotsAtOnce) {
  std::vector<std::pair<std::string, Files>> served;
  for (int i = 0; i < 50; ++i) {
    Files files;
    // Each file's size, 1000 + 37 per robot + 1 per file, and its trailing robot number are
    // unique, so any file put under the wrong robot or name shows.
    for (int f = 0; f < 4; ++f)
      files["prog" + std::to_string(f) + ".tp"] =
          std::string(1000 + i * 37 + f, static_cast<char>('a' + f)) + std::to_string(i);
    served.push_back({"R" + std::to_string(i + 1), files});
  }
  SimulatedRobots robots(kBlocks.backup_fifty_robots, served);
  ASSERT_TRUE(robots.ready()) << robots.error();
  WriteProject(robots.entries());

  RunResult r = Backup("tp");
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectFinalLine(r.out);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  for (const auto& [robot, files] : served) EXPECT_EQ(Tree(runs[0] / robot), files) << robot;
  // Every one of the 50 robots finished, none lost under the load.
  EXPECT_EQ(Only(LogMessages(r.err), "Finished backing up ").size(), 50u);
}

}  // namespace
}  // namespace testing_util
