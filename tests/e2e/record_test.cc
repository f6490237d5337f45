// The run's record, vornatch-run.json in its run folder, through the built
// tool: after a complete run it lists every file each robot saved with its
// size and SHA-256 as they are on the disk (a large file, copied by the
// kernel, included), names that are not UTF-8 can be found again byte for
// byte, a failed robot's record gives its failures' texts, a controller's
// file of the record's name is refused, a record that cannot be written is
// told and fails the run, and a large file is digested without a thread of
// its own when none is to be had. (While a run is held and after an
// interruption: interrupt_test.cc.)
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/addresses.h"
#include "testing/machine.h"
#include "testing/project_dir.h"
#include "testing/record_checks.h"
#include "testing/script_server.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

using Files = std::map<std::string, std::string>;

// Every robot's files in the record, by robot and name, as they are on the
// disk below the run folder: name, size and SHA-256 of each.
std::map<std::string, std::vector<archive::RecordFile>> OnDisk(const std::filesystem::path& run) {
  std::map<std::string, std::vector<archive::RecordFile>> out;
  for (const auto& [path, content] : BackupTree(run)) {
    size_t slash = path.find('/');
    out[path.substr(0, slash)].push_back({path.substr(slash + 1), content.size(), Sha256Of(content)});
  }
  return out;
}

TEST(RecordTest, ACompleteRunListsEveryFileAsSaved) {
  // A real server, and a scripted one for a name that is not UTF-8.
  const std::string big = Bytes(12 << 20, 7);  // past what is read back at the end
  const Block block = kBlocks.record_of_a_complete_run;
  SimulatedRobots simulated(block, {{"Sim", {{"prog.tp", "P"}, {"big.bin", big}}}});
  ASSERT_TRUE(simulated.ready()) << simulated.error();
  // Large files among small ones: each is put in place once its digest is
  // read back, the next ones downloading meanwhile, and all stand in the
  // order of the listing.
  const std::string big2 = Bytes(9 << 20, 3);
  ScriptServer::Script script;
  script.files = {{"big1.bin", big}, {"a.tp", "A"}, {"x\xff.tp", "X"}, {"big2.bin", big2},
                  {"empty", ""}};
  ScriptServer scripted(script, Controller(block, 3), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({simulated[0], {"Scripted", scripted.address()}});

  RunResult r = dir.Backup("all");
  ASSERT_EQ(r.status, 0) << r.err;
  auto runs = dir.Runs();
  ASSERT_EQ(runs.size(), 1u);
  archive::RunRecord record = RecordOf(dir);
  ExpectRunRecordHead(record, "all", archive::RunState::kComplete);
  // The run folder is named after the start, to the second.
  EXPECT_EQ(runs[0].filename().string().substr(0, 19),
            std::regex_replace(record.started.substr(0, 19), std::regex(":"), "-"));
  ASSERT_EQ(record.robots.size(), 2u);
  auto disk = OnDisk(runs[0]);
  for (const archive::RecordRobot& robot : record.robots) {
    SCOPED_TRACE(robot.name);
    EXPECT_EQ(robot.state, archive::RobotState::kComplete);
    EXPECT_TRUE(robot.failures.empty());
    std::vector<archive::RecordFile> listed = robot.files;
    // Windows keeps a byte that is not UTF-8 as U+FFFD in the file's name;
    // the record keeps the name as listed.
    if (ToolIsWindows()) {
      for (archive::RecordFile& f : listed)
        if (f.name == "x\xff.tp") f.name = "x\xef\xbf\xbd.tp";
    }
    std::sort(listed.begin(), listed.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(listed, disk[robot.name]);
  }
  EXPECT_EQ(record.robots[0].host, simulated[0].host);
  // The scripted robot's files in the order listed.
  std::vector<std::string> names;
  for (const archive::RecordFile& f : record.robots[1].files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"big1.bin", "a.tp", "x\xff.tp", "big2.bin", "empty"}));
  const std::string text = ReadFile(runs[0] / "vornatch-run.json");
  EXPECT_NE(text.find(R"("Name": "x\ufffd.tp", "NameHex": "78ff2e7470")"), std::string::npos)
      << text;
}

// A robot whose download was refused and one with an empty Name whose
// controller lists a file of the record's name: both fail, their texts in
// the record, and the record stays the run's own.
TEST(RecordTest, ARunWithFailuresGivesTheirTexts) {
  const Block block = kBlocks.record_of_a_run_with_failures;
  ScriptServer::Script refusing = ScriptServer::Serving({{"a.tp", "A"}, {"b.tp", "B"}});
  refusing.handlers["RETR"] = [](Session& s, const std::string& line) {
    if (line == "RETR b.tp") return s.Reply("550 b.tp: Permission denied.");
    ScriptServer::Default(s, line);
  };
  ScriptServer refused(refusing, Controller(block, 2), kControllerPort);
  ScriptServer impostor(ScriptServer::Serving({{"vornatch-run.json", "{}"}, {"c.tp", "C"}}),
                        Controller(block, 3), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"R", refused.address()}, {"", impostor.address()}});

  RunResult r = dir.Backup("all");
  EXPECT_EQ(r.status, 3) << r.err;
  archive::RunRecord record = RecordOf(dir);  // parses: the run's own
  ExpectRunRecordHead(record, "all", archive::RunState::kFailures);
  ASSERT_EQ(record.robots.size(), 2u);
  const archive::RecordRobot& first = record.robots[0];
  EXPECT_EQ(first.state, archive::RobotState::kFailed);
  EXPECT_EQ(first.failures, std::vector<std::string>{"550 b.tp: Permission denied."});
  EXPECT_EQ(first.files, (std::vector<archive::RecordFile>{{"a.tp", 1, Sha256Of("A")}}));
  const archive::RecordRobot& second = record.robots[1];
  EXPECT_EQ(second.name, "");
  EXPECT_EQ(second.state, archive::RobotState::kFailed);
  ASSERT_EQ(second.failures.size(), 1u);
  EXPECT_TRUE(std::regex_match(second.failures[0],
                               std::regex(R"(vornatch-run\.json not saved: backups.\S+_all.)"
                                          R"(vornatch-run\.json already holds this run's record)")))
      << second.failures[0];
  EXPECT_EQ(second.files, (std::vector<archive::RecordFile>{{"c.tp", 1, Sha256Of("C")}}));
}

// A large file's digest is read back by a thread of the file's own; when
// no thread is to be had (here a limit on the tool's tasks, set to what it
// has when the download starts) the download reads it back itself, and the
// record is as ever.
TEST(RecordTest, ALargeFileIsDigestedWithoutAThreadOfItsOwn) {
  SKIP_FOR_WINDOWS("a limit on the tool's tasks (a pids cgroup)");
  std::filesystem::path group;
  if (std::string why = WhyNoPidsCgroup(&group); !why.empty())
    GTEST_SKIP() << "no limit on the tool's tasks here: " << why;
  ProjectDir dir;
  const std::string big = Bytes(12 << 20, 5);
  ScriptServer::Script script = ScriptServer::Serving({{"big.bin", big}, {"a.tp", "A"}});
  script.handlers["RETR"] = [&](Session& s, const std::string& line) {
    if (line == "RETR big.bin") WriteFile(group / "pids.max", ReadFile(group / "pids.current"));
    ScriptServer::Default(s, line);
  };
  ScriptServer server(script, Controller(kBlocks.record_without_a_thread_for_the_digest, 2),
                      kControllerPort);
  dir.WriteProject({{"R", server.address()}});
  const std::vector<std::string> wrapper = {
      "/bin/sh", "-c", "echo $$ > '" + (group / "cgroup.procs").string() + "' && exec \"$0\" \"$@\""};
  RunResult r = dir.Backup("all", std::chrono::seconds(60), wrapper);
  const std::string events = ReadFile(group / "pids.events");
  std::error_code ignored;
  std::filesystem::remove(group, ignored);  // empty once the tool has ended
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(events, "max 0\n") << "no task was refused";
  archive::RunRecord record = RecordOf(dir);
  ASSERT_EQ(record.robots.size(), 1u);
  EXPECT_EQ(record.robots[0].files,
            (std::vector<archive::RecordFile>{{"big.bin", big.size(), Sha256Of(big)},
                                          {"a.tp", 1, Sha256Of("A")}}));
}

// The disk fills before the run's last record: the run says so and ends
// with status 3 though every robot is complete, and the robots' files stay.
// The project's backups are a small file system of the tool's own (tmpfs
// in a mount namespace of its own), filled through the tool's view of it.
TEST(RecordTest, ARecordThatCannotBeWrittenFailsTheRun) {
  SKIP_FOR_WINDOWS("a small file system mounted for the tool alone");
  SKIP_UNLESS_MOUNT_NAMESPACE();
  ProjectDir dir;
  const std::string pid_file = (dir.path() / "tool.pid").string();
  std::atomic<bool> filled{false};
  ScriptServer::Script script;
  script.files = {{"a.tp", "A"}};
  script.handlers["QUIT"] = [&](ScriptServer::Session& s, const std::string& line) {
    // The tool's view of its backups, through its own root.
    const std::string filler = "/proc/" + std::to_string(std::stoi(ReadFile(pid_file))) + "/root" +
                               dir.path().string() + "/backups/filler";
    if (std::FILE* f = std::fopen(filler.c_str(), "wb")) {
      const std::string block(4096, 'f');
      while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
      }
      filled = errno == ENOSPC;
      std::fclose(f);
    }
    ScriptServer::Default(s, line);
  };
  ScriptServer server(script, Controller(kBlocks.record_that_cannot_be_written, 2),
                      kControllerPort);
  dir.WriteProject({{"R", server.address()}});
  const std::vector<std::string> wrapper = {
      "/bin/sh", "-c",
      "echo $$ > tool.pid; exec /usr/bin/unshare -m /bin/sh -c 'mkdir -p backups && "
      "mount -t tmpfs -o size=256k tmpfs backups && exec \"$0\" \"$@\"' \"$0\" \"$@\""};
  RunResult r = dir.Backup("all", std::chrono::seconds(60), wrapper);
  EXPECT_TRUE(filled);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nBacked up all robots in \\S+$"))) << r.out;
  std::vector<std::string> told = Only(LogMessages(r.err), "backups/");
  ASSERT_EQ(told.size(), 1u) << r.err;
  EXPECT_TRUE(std::regex_match(
      told[0], std::regex(R"(backups/\S+_all/vornatch-run\.json: No space left on device)")))
      << told[0];
}

}  // namespace
}  // namespace testing_util
