// A backup run stopped from outside, through the built tool: a signal
// while two controllers hold their data at a chosen byte removes every
// temporary file, keeps the files already whole, names the robots not done
// in the last line, and ends the tool by that signal. Scripted controllers
// at the test's own block (addresses.h).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/names.h"
#include "testing/addresses.h"
#include "testing/latch.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/script_server.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;

TEST(InterruptTest, SignalMidDownloadRemovesTemporariesAndNamesTheRobotsNotDone) {
  SKIP_FOR_WINDOWS(
      "a signal from outside reaches the launcher under wine, not the Windows program; "
      "the console control handler's path is a unit test of the Windows build "
      "(src/app/backup_run_win32_test.cc)");
  constexpr size_t kHeld = 1 << 20;  // each controller stops after this byte
  const std::string big1 = Bytes(3 << 20, 1), big2 = Bytes(3 << 20, 2);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ProjectDir dir;
    const fs::path backups = dir.path() / "backups";
    const fs::path pid_file = dir.path() / "tool.pid";
    Latch done;
    std::atomic<bool> signalled{false};
    std::mutex mu;
    archive::RunRecord held;  // guarded by mu: the record while the run was held
    // Holds `big` after its first kHeld bytes; once both downloads have
    // those bytes on disk, one of the controllers signals the tool.
    auto hold = [&](const std::string* big) {
      return [&, big](Session& s, const std::string& line) {
        if (line != "RETR big.bin") return ScriptServer::Default(s, line);
        s.Reply("150 Here it comes.");
        bool sent = false;
        s.SendDataFrom([&]() -> std::string_view {
          if (sent) {
            // The other controller may have signalled already: then the
            // files are gone.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!signalled.load() &&
                   !(SomeFileHolds(backups, 0, big1.substr(0, kHeld)) &&
                     SomeFileHolds(backups, 0, big2.substr(0, kHeld))) &&
                   std::chrono::steady_clock::now() < until)
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!signalled.exchange(true)) {
              {
                std::lock_guard<std::mutex> lock(mu);
                held = RecordOf(dir);
              }
              ::kill(std::stoi(ReadFile(pid_file)), sig);
            }
            done.Wait();
            return {};
          }
          sent = true;
          return std::string_view(*big).substr(0, kHeld);
        });
      };
    };
    ScriptServer::Script one, two;
    one.files = {{"a.tp", "A1"}, {"big.bin", big1}};
    one.handlers["RETR"] = hold(&big1);
    two.files = {{"a.tp", "A2"}, {"big.bin", big2}};
    two.handlers["RETR"] = hold(&big2);
    ScriptedRobots robots(kBlocks.interrupt_signal_mid_download, {{"Held1", one}, {"Held2", two}});
    dir.WriteProject(robots.entries());

    const std::vector<std::string> wrapper = {"/bin/sh", "-c",
                                              "echo $$ > tool.pid; exec \"$0\" \"$@\""};
    RunResult r = dir.Backup("all", std::chrono::seconds(60), wrapper);
    done.Open();
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\nBackup interrupted after [0-9.]+(ms|s) with 2 of 2 robots "
                          "unfinished: Held1, Held2$")))
        << r.out;
    EXPECT_TRUE(Only(LogMessages(r.err), "Finished backing up").empty()) << r.err;
    // Whole or absent: no temporary file, no cut-short big.bin.
    auto runs = dir.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(BackupTree(runs[0]), (std::map<std::string, std::string>{{"Held1/a.tp", "A1"},
                                                                 {"Held2/a.tp", "A2"}}));
    // The record said so while the run was held, and says how it ended.
    {
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(held.state, archive::RunState::kRunning);
      EXPECT_EQ(held.ended, "");
      ASSERT_EQ(held.robots.size(), 2u);
      EXPECT_EQ(held.robots[0].state, archive::RobotState::kUnfinished);
    }
    archive::RunRecord record = RecordOf(dir);
    EXPECT_EQ(record.state, archive::RunState::kInterrupted);
    // So does the Destination's status file, the interruption's last act.
    const std::string status = ReadFile(backups / archive::kStatusName);
    EXPECT_NE(status.find("\"State\": \"interrupted\""), std::string::npos) << status;
    EXPECT_NE(record.ended, "");
    ASSERT_EQ(record.robots.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(record.robots[i].state, archive::RobotState::kUnfinished);
      EXPECT_EQ(record.robots[i].files,
                (std::vector<archive::RecordFile>{{"a.tp", 2, Sha256Of(i == 0 ? "A1" : "A2")}}));
    }
  }
}

}  // namespace
}  // namespace testing_util
