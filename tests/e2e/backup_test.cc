// The backup run through the built tool, against real FTP servers (the
// simulated controllers) and scripted ones, on 127.0.X.Y port 21. Each test
// uses its own 127.0.X.0/24 block so tests can run side by side.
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

#include "testing/project_dir.h"
#include "testing/pyftpd.h"
#include "testing/run.h"
#include "testing/tool.h"
#include "testing/script_server.h"

namespace {

namespace fs = std::filesystem;
using testing_util::LogMessages;
using testing_util::Only;
using testing_util::ProjectDir;
using testing_util::PyFtpd;
using testing_util::ReadFile;
using testing_util::RobotEntry;
using testing_util::RunResult;
using testing_util::ScriptServer;
using testing_util::TempDir;
using testing_util::Tree;
using testing_util::WriteFile;

const char kDuration[] =
    R"((?:\d+h)?(?:\d+m)?\d+(?:\.\d+)?s|\d+(?:\.\d+)?(?:ms|µs)|\d+ns|0)";
const std::string kProjectLine = "Backing up project...\n";

class BackupTest : public ::testing::Test {
 protected:
  void WriteProject(const std::vector<RobotEntry>& robots,
                    const std::string& dest = "backups") {
    project_.WriteProject(robots, dest);
  }
  RunResult Backup(const std::string& kind) {
    RunResult r = project_.Backup(kind, std::chrono::seconds(120));
    EXPECT_FALSE(r.timed_out);
    return r;
  }
  std::vector<fs::path> Runs() const { return project_.Runs(); }

  ProjectDir project_;
  const fs::path& dir() const { return project_.path(); }
};

void ExpectFinalLine(const std::string& out) {
  EXPECT_TRUE(std::regex_search(
      out, std::regex(std::string("Backed up all robots in (") + kDuration + ")$")))
      << out;
}

void WriteFolder(const fs::path& folder,
                 const std::map<std::string, std::string>& files) {
  fs::create_directories(folder);
  for (const auto& [name, content] : files) WriteFile(folder / name, content);
}

TEST_F(BackupTest, BacksUpSeveralRobotsAtOnceByteForByte) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 7);
  std::map<std::string, std::map<std::string, std::string>> served = {
      {"R1", {{"main.tp", "program\r\nline\n"}, {"empty.ls", ""}, {"big.zip", big}}},
      {"R2", {{"numreg.vr", std::string("\0\x01\xff\r\n", 5)}, {"x.dat", "x"}}},
      {"R3", {{"only.sv", "sv"}}},
  };
  TempDir ctl;
  std::vector<PyFtpd::Serve> serve;
  std::vector<RobotEntry> robots;
  int n = 2;
  for (const auto& [robot, files] : served) {
    WriteFolder(ctl.path() / robot, files);
    std::string host = "127.0.10." + std::to_string(n++);
    serve.push_back({host, ctl.path() / robot});
    robots.push_back({robot, host});
  }
  PyFtpd server(serve, 21);
  ASSERT_TRUE(server.ready()) << server.error();
  WriteProject(robots);

  RunResult r = Backup("all");
  EXPECT_EQ(r.status, 0) << r.err;

  // Standard output: the run's first line, the start lines in any order, the
  // final line without a line end.
  ASSERT_EQ(r.out.rfind(kProjectLine, 0), 0u) << r.out;
  ExpectFinalLine(r.out);
  std::multiset<std::string> starts;
  std::string middle = r.out.substr(kProjectLine.size());
  middle = middle.substr(0, middle.rfind('\n') + 1);
  for (size_t p = 0; p < middle.size();) {
    size_t e = middle.find('\n', p);
    starts.insert(middle.substr(p, e - p));
    p = e + 1;
  }
  EXPECT_EQ(starts, (std::multiset<std::string>{"Backing up R1 at 127.0.10.2",
                                                "Backing up R2 at 127.0.10.3",
                                                "Backing up R3 at 127.0.10.4"}));

  // One run folder named after the start time and the kind.
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(std::regex_match(runs[0].filename().string(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}_all)")))
      << runs[0];
  for (const auto& [robot, files] : served) {
    std::map<std::string, std::string> want(files.begin(), files.end());
    EXPECT_EQ(Tree(runs[0] / robot), want) << robot;
  }

  // The log: each robot's download lines, then its finished line last.
  auto messages = LogMessages(r.err);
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
  EXPECT_EQ(messages.size(), 3u + 6u);
}

TEST_F(BackupTest, EachKindTakesItsFiles) {
  SKIP_FOR_WINDOWS("its names differ only in letter case, which is one file name on Windows");
  const std::vector<std::string> names = {
      "JOB1.tp", "JOB1.TP", "a.tp.bak", ".tp", "trailing.", "noext",
      "numreg.vr", "NUMREG.VR", "posreg.vr", "sys.vr", "prog.ls", "var.va",
      "sysmast.sv", "cam.vd", "cam.vda", "arch.zip", "log.dat", "diag.dg",
      "cfg.xml", "cfg.XML"};
  TempDir ctl;
  std::map<std::string, std::string> files;
  for (const auto& n : names) files[n] = "content of " + n;
  WriteFolder(ctl.path() / "c", files);
  PyFtpd server("127.0.12.2", ctl.path() / "c", 21);
  ASSERT_TRUE(server.ready()) << server.error();
  WriteProject({{"R", "127.0.12.2"}});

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
    EXPECT_EQ(Only(LogMessages(r.err), "R: Downloading ").size(), taken.size());
  }
}

TEST_F(BackupTest, RobotNamesFormPathsAsTheyStand) {
  TempDir ctl;
  WriteFolder(ctl.path() / "a", {{"a.tp", "A"}});
  WriteFolder(ctl.path() / "b", {{"b.tp", "B"}});
  PyFtpd server({{"127.0.13.2", ctl.path() / "a"}, {"127.0.13.3", ctl.path() / "b"}}, 21);
  ASSERT_TRUE(server.ready()) << server.error();
  WriteProject({{"", "127.0.13.2"}, {"cell/R2", "127.0.13.3"}});

  RunResult r = Backup("tp");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Backing up  at 127.0.13.2\n"), std::string::npos) << r.out;
  auto messages = LogMessages(r.err);
  EXPECT_EQ(Only(messages, ": Downloading a.tp"), std::vector<std::string>{": Downloading a.tp"});
  EXPECT_EQ(Only(messages, "Finished backing up  in ").size(), 1u);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // An empty name puts the files straight into the run folder; a name with
  // a slash nests.
  EXPECT_EQ(Tree(runs[0]), (std::map<std::string, std::string>{
                               {"a.tp", "A"}, {"cell/R2/b.tp", "B"}}));
}

// One robot's failure ends that robot's backup alone: a controller that is
// off, one that closes without a greeting and one that refuses TYPE fail
// while the healthy robot is in the middle of a download (it holds the rest
// of its file back until two of them are done), and that robot's files and
// lines are complete. The final line names the three in project order.
TEST_F(BackupTest, EachFailingRobotEndsOnlyItsOwnBackup) {
  // Nothing listens on 127.0.14.2:21, so the connection is refused.
  ScriptServer::Script closes;
  closes.greeting = "";
  closes.close_after_greeting = true;
  ScriptServer mute(closes, "127.0.14.3", 21);
  ScriptServer::Script picky_script;
  picky_script.handlers["TYPE"] = [](ScriptServer::Session& s, const std::string&) {
    s.Reply("500 No binary here.");
  };
  ScriptServer picky(picky_script, "127.0.14.4", 21);
  const std::string big(300000, 'h');
  ScriptServer::Script healthy_script;
  healthy_script.files = {{"a.tp", "A"}, {"big.bin", big}};
  healthy_script.handlers["RETR"] = [&](ScriptServer::Session& s, const std::string& line) {
    if (line != "RETR big.bin") return ScriptServer::Default(s, line);
    s.Reply("150 Here it comes.");
    int part = 0;
    s.SendDataFrom([&]() -> std::string_view {
      if (part == 1) {
        // The others' ends: Mute was connected to, Picky said goodbye.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
          auto sent = picky.Commands();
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
  ScriptServer healthy(healthy_script, "127.0.14.5", 21);
  WriteProject({{"Off", "127.0.14.2"},
                {"Mute", "127.0.14.3"},
                {"Healthy", "127.0.14.5"},
                {"Picky", "127.0.14.4"}});

  RunResult r = Backup("all");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(testing_util::HasFailureLine(r.out, "3 of 4 robots: Off, Mute, Picky")) << r.out;
  EXPECT_EQ(r.out.rfind(kProjectLine, 0), 0u) << r.out;
  for (const char* start : {"Backing up Off at 127.0.14.2\n", "Backing up Mute at 127.0.14.3\n",
                            "Backing up Healthy at 127.0.14.5\n",
                            "Backing up Picky at 127.0.14.4\n"})
    EXPECT_NE(r.out.find(start), std::string::npos) << start;
  auto messages = LogMessages(r.err);
  auto of = [&](const std::string& robot) {
    std::vector<std::string> lines = Only(messages, robot + ": ");
    auto finished = Only(messages, "Finished backing up " + robot + " in ");
    lines.insert(lines.end(), finished.begin(), finished.end());
    return lines;
  };
  // The refusal's wording is the system's.
  ASSERT_EQ(of("Off").size(), 1u) << r.err;
  EXPECT_EQ(of("Off")[0].rfind("Off: dial 127.0.14.2:21: ", 0), 0u) << r.err;
  EXPECT_EQ(of("Mute"), std::vector<std::string>{"Mute: EOF"});
  EXPECT_EQ(of("Picky"), std::vector<std::string>{"Picky: 500 No binary here."});
  auto healthy_lines = of("Healthy");
  ASSERT_EQ(healthy_lines.size(), 3u) << r.err;
  EXPECT_EQ(healthy_lines[0], "Healthy: Downloading a.tp");
  EXPECT_EQ(healthy_lines[1], "Healthy: Downloading big.bin");
  EXPECT_EQ(messages.size(), 6u) << r.err;
  // Picky's conversation stayed in step, so it still said goodbye.
  EXPECT_EQ(picky.Commands(), (std::vector<std::string>{"PASV", "NLST", "TYPE I", "QUIT"}));
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Tree(runs[0]), (std::map<std::string, std::string>{{"Healthy/a.tp", "A"},
                                                               {"Healthy/big.bin", big}}));
}

// A robot whose folder cannot be made (its Name is too long for the file
// system) fails alone, with the reason.
TEST_F(BackupTest, RobotFolderThatCannotBeMadeFailsThatRobot) {
  ScriptServer::Script script;
  script.files = {{"a.tp", "A"}};
  ScriptServer first(script, "127.0.14.6", 21);
  ScriptServer second(script, "127.0.14.7", 21);
  const std::string long_name(300, 'L');
  WriteProject({{long_name, "127.0.14.6"}, {"Fine", "127.0.14.7"}});

  RunResult r = Backup("all");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(testing_util::HasFailureLine(r.out, "1 of 2 robots: " + long_name)) << r.out;
  auto messages = LogMessages(r.err);
  auto of_long = Only(messages, long_name + ": ");
  ASSERT_EQ(of_long.size(), 1u) << r.err;
  EXPECT_EQ(of_long[0].rfind(long_name + ": mkdir ", 0), 0u) << of_long[0];
  EXPECT_EQ(Only(messages, "Finished backing up Fine in ").size(), 1u);
  EXPECT_EQ(messages.size(), 3u) << r.err;
  EXPECT_EQ(first.Connections(), 0);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Tree(runs[0]), (std::map<std::string, std::string>{{"Fine/a.tp", "A"}}));
}

// The path in the failure is written with the platform's separator
// throughout, the Name's own "/" included.
// The run folder, made once before any robot starts, cannot be made: the
// run stops before anything is backed up.
TEST_F(BackupTest, FileInPlaceOfAFolderStopsWithStatus2) {
  WriteFile(dir() / "blocker", "a file, not a folder");
  WriteProject({{"cell/R1", "127.0.14.3"}}, "blocker");
  RunResult r = Backup("all");
  EXPECT_EQ(r.status, 2);
  const std::string sep = testing_util::ToolIsWindows() ? R"(\\)" : "/";
  const std::string run = R"(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}_all)";
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("^panic: mkdir blocker" + sep + run + ": ")))
      << r.err;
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
  EXPECT_FALSE(fs::exists(dir() / "backups"));
}

// A scripted controller beside a well-behaved one: the failing robot reports
// and the other finishes all the same.
TEST_F(BackupTest, FailedListingEndsOnlyThatRobot) {
  ScriptServer::Script bad;
  bad.handlers["NLST"] = [](ScriptServer::Session& s, const std::string&) {
    s.Reply("550 No files here.");
  };
  ScriptServer broken(bad, "127.0.15.2", 21);
  ScriptServer::Script good;
  good.files = {{"a.tp", "A"}};
  ScriptServer fine(good, "127.0.15.3", 21);
  WriteProject({{"Bad", "127.0.15.2"}, {"Good", "127.0.15.3"}});

  RunResult r = Backup("all");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(testing_util::HasFailureLine(r.out, "1 of 2 robots: Bad")) << r.out;
  auto messages = LogMessages(r.err);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "error getting list of files"), 1);
  // The reason follows, naming the robot (Good's lines may come between).
  std::vector<std::string> of_bad;
  for (const std::string& m : messages)
    if (m.find("Good") == std::string::npos) of_bad.push_back(m);
  EXPECT_EQ(of_bad, (std::vector<std::string>{"error getting list of files",
                                           "Bad: 550 No files here."}));
  EXPECT_TRUE(Only(messages, "Finished backing up Bad").empty());
  EXPECT_EQ(Only(messages, "Finished backing up Good").size(), 1u);
  EXPECT_EQ(broken.Commands(), (std::vector<std::string>{"PASV", "NLST", "QUIT"}));
  EXPECT_EQ(fine.Commands(), (std::vector<std::string>{"PASV", "NLST", "TYPE I", "PASV",
                                                       "RETR a.tp", "QUIT"}));
}

TEST_F(BackupTest, FailedDownloadsAreReportedAfterTheLastOne) {
  ScriptServer::Script script;
  script.files = {{"a.tp", "A"}, {"b.tp", "B"}, {"c.tp", "C"}, {"../up.tp", "U"}};
  script.handlers["RETR"] = [](ScriptServer::Session& s, const std::string& line) {
    if (line == "RETR b.tp") return s.Reply("550 b.tp: Permission denied.");
    ScriptServer::Default(s, line);
  };
  ScriptServer server(script, "127.0.16.2", 21);
  WriteProject({{"R", "127.0.16.2"}});

  RunResult r = Backup("tp");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(testing_util::HasFailureLine(r.out, "1 of 1 robots: R")) << r.out;
  auto messages = LogMessages(r.err);
  ASSERT_EQ(messages.size(), 8u) << r.err;
  EXPECT_EQ(messages[0], "R: Downloading a.tp");
  EXPECT_EQ(messages[1], "R: Downloading b.tp");
  EXPECT_EQ(messages[2], "R: Downloading c.tp");
  EXPECT_EQ(messages[3], "R: Downloading ../up.tp");
  EXPECT_EQ(messages[4], "There were 2 errors.");
  EXPECT_EQ(messages[5], "550 b.tp: Permission denied.");
  EXPECT_NE(messages[6].find("../up.tp"), std::string::npos) << messages[6];
  EXPECT_EQ(messages[7].rfind("Finished backing up R in ", 0), 0u);
  // The refused name never reached the server, nor the disk outside the run.
  for (const auto& c : server.Commands()) EXPECT_EQ(c.find(".."), std::string::npos) << c;
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Tree(dir() / "backups"),
            (std::map<std::string, std::string>{
                {runs[0].filename().string() + "/R/a.tp", "A"},
                {runs[0].filename().string() + "/R/c.tp", "C"}}));
}

// QUIT refused after a complete backup is told, and changes nothing: the
// files are whole, and the run is a success.
TEST_F(BackupTest, RefusedQuitAfterACompleteBackupIsOnlyTold) {
  ScriptServer::Script script;
  script.files = {{"a.tp", "A"}};
  script.handlers["QUIT"] = [](ScriptServer::Session& s, const std::string&) {
    s.Reply("500 Not now.");
  };
  ScriptServer server(script, "127.0.17.2", 21);
  WriteProject({{"R", "127.0.17.2"}});

  RunResult r = Backup("all");
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectFinalLine(r.out);
  auto messages = LogMessages(r.err);
  ASSERT_EQ(messages.size(), 3u) << r.err;
  EXPECT_EQ(messages[0], "R: Downloading a.tp");
  EXPECT_EQ(messages[1].rfind("Finished backing up R in ", 0), 0u);
  EXPECT_EQ(messages[2], "R: 500 Not now.");
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Tree(runs[0]), (std::map<std::string, std::string>{{"R/a.tp", "A"}}));
}

TEST_F(BackupTest, FiftyRobotsAtOnce) {
  TempDir ctl;
  std::vector<PyFtpd::Serve> serve;
  std::vector<RobotEntry> robots;
  for (int i = 0; i < 50; ++i) {
    std::map<std::string, std::string> files;
    for (int f = 0; f < 4; ++f)
      files["prog" + std::to_string(f) + ".tp"] =
          std::string(1000 + i * 37 + f, static_cast<char>('a' + f)) + std::to_string(i);
    std::string robot = "R" + std::to_string(i + 1);
    WriteFolder(ctl.path() / robot, files);
    std::string host = "127.0.18." + std::to_string(i + 2);
    serve.push_back({host, ctl.path() / robot});
    robots.push_back({robot, host});
  }
  PyFtpd server(serve, 21);
  ASSERT_TRUE(server.ready()) << server.error();
  WriteProject(robots);

  RunResult r = Backup("tp");
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectFinalLine(r.out);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  for (const auto& robot : robots)
    EXPECT_EQ(Tree(runs[0] / robot.name), Tree(ctl.path() / robot.name)) << robot.name;
  EXPECT_EQ(Only(LogMessages(r.err), "Finished backing up ").size(), 50u);
}

}  // namespace
