// The history a plant leaves alone for years, through the built tool: the
// night the clocks go back, two runs started in one second, a run killed
// outright, records that are no records, a first record that cannot be
// written, and a controller's file that this platform cannot store. The
// wall clock is the tool's own, set through libfaketime where a test needs
// a time of its choosing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/addresses.h"
#include "testing/files.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/script_server.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

constexpr char kFakeTime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// The words that start the tool with its wall clock at `epoch` (seconds
// since 1970 UTC, going on from there) and its local time Berlin's. Not
// for a sanitized build (SKIP_WITHOUT_FAKETIME).
Strings AtTime(long epoch) {
  return {"/bin/sh", "-c",
          std::string("export LD_PRELOAD=") + kFakeTime + " FAKETIME=@" + std::to_string(epoch) +
              " FAKETIME_FMT=%s FAKETIME_DONT_FAKE_MONOTONIC=1 TZ=Europe/Berlin;"
              " exec \"$0\" \"$@\""};
}

// Skips where the tool's clock cannot be set: the Windows build, no
// libfaketime (scripts/install-deps.sh installs it), or a sanitized build,
// whose runtime and libfaketime's both take the clock's calls at start and
// hang each other.
#define SKIP_WITHOUT_FAKETIME()                                                      \
  do {                                                                               \
    SKIP_FOR_WINDOWS("libfaketime sets the clock of Linux programs only");           \
    if (kSanitized) GTEST_SKIP() << "libfaketime hangs beside a sanitizer's runtime"; \
    if (!fs::exists(kFakeTime)) GTEST_SKIP() << kFakeTime << " is missing";         \
  } while (0)

RunResult Changes(const ProjectDir& dir, const std::string& kind = "tp") {
  RunOptions opts;
  opts.cwd = dir.path();
  opts.timeout = std::chrono::seconds(60);
  return RunTool({"changes", kind}, opts);
}

// The folder names of a Destination's runs, as sorted by name.
Strings RunNames(const ProjectDir& dir) {
  Strings names;
  for (const fs::path& run : dir.Runs()) names.push_back(run.filename().string());
  return names;
}

// Europe/Berlin, 25 October 2026: a run at 02:30 summer time, one at 02:40
// with a program changed, then clocks go back an hour, and a run at 02:10
// winter time with the program changed again is the newest, though its
// folder's name is the earliest; one at 02:30 winter time finds the name of
// the summer-time run taken and takes the next second's.
TEST(HistoryTest, TheNightTheClocksGoBack) {
  SKIP_WITHOUT_FAKETIME();
  const std::string host = Controller(kBlocks.history_clock_change, 2);
  ProjectDir dir;
  dir.WriteProject({{"R1", host}});
  struct Night {
    long epoch;
    std::string program;
  };
  const std::vector<Night> nights = {{1792888200, "P1"},   // 02:30 CEST
                                     {1792888800, "P2"},   // 02:40 CEST
                                     {1792890600, "P3"},   // 02:10 CET
                                     {1792891800, "P3"}};  // 02:30 CET
  for (size_t i = 0; i < nights.size(); ++i) {
    ScriptServer server(ScriptServer::Serving({{"prog.tp", nights[i].program}}), host,
                        kControllerPort);
    RunResult r = dir.Backup("tp", std::chrono::seconds(60), AtTime(nights[i].epoch));
    ASSERT_EQ(r.status, 0) << r.err;
    if (i == 0 && RunNames(dir) != Strings{"2026-10-25T02-30-00_tp"})
      GTEST_SKIP() << "libfaketime did not set this tool's clock: " << RunNames(dir)[0];
    if (i == 2) {
      RunResult c = Changes(dir);
      EXPECT_EQ(c.out,
                "R1: 0 added, 1 changed, 0 removed since 2026-10-25T02-40-00_tp\n"
                "  M prog.tp\n"
                "1 of 1 robots changed since their previous backup");
      EXPECT_EQ(c.status, 1) << c.err;
    }
  }
  EXPECT_EQ(RunNames(dir), (Strings{"2026-10-25T02-10-00_tp", "2026-10-25T02-30-00_tp",
                                    "2026-10-25T02-30-01_tp", "2026-10-25T02-40-00_tp"}));
  // The summer-time run's record is its own still.
  archive::RunRecord first;
  ASSERT_TRUE(archive::ParseRecord(
                  ReadFile(dir.path() / "backups" / "2026-10-25T02-30-00_tp" / archive::kRecordName),
                  &first)
                  .ok());
  EXPECT_EQ(first.run, 1u);
  EXPECT_EQ(first.started, "2026-10-25T02:30:00+02:00");
  EXPECT_EQ(ReadFile(dir.path() / "backups" / "2026-10-25T02-30-00_tp" / "R1" / "prog.tp"), "P1");
  RunResult c = Changes(dir);
  EXPECT_EQ(c.out,
            "R1: no changes since 2026-10-25T02-10-00_tp\n"
            "0 of 1 robots changed since their previous backup");
  EXPECT_EQ(c.status, 0) << c.err;
}

// Two runs of one kind started in the same second each end with status 0,
// in folders of their own, every file whole in both.
TEST(HistoryTest, TwoRunsOfOneKindInOneSecond) {
  SKIP_WITHOUT_FAKETIME();
  ScriptServer server(ScriptServer::Serving({{"a.tp", Bytes(1 << 20, 1)}, {"b.tp", "B"}}),
                      Controller(kBlocks.history_two_at_once, 2), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"R1", server.address()}});
  RunResult runs[2];
  std::thread other([&] { runs[1] = dir.Backup("tp", std::chrono::seconds(60), AtTime(1797298200)); });
  runs[0] = dir.Backup("tp", std::chrono::seconds(60), AtTime(1797298200));
  other.join();
  for (const RunResult& r : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasFinalLine(r.out)) << r.out;
  }
  const Strings names = RunNames(dir);
  ASSERT_EQ(names.size(), 2u);
  if (names[0] != "2026-12-15T02-30-00_tp")
    GTEST_SKIP() << "libfaketime did not set this tool's clock: " << names[0];
  EXPECT_EQ(names[1], "2026-12-15T02-30-01_tp");
  for (const fs::path& run : dir.Runs())
    EXPECT_EQ(BackupTree(run), (Files{{"R1/a.tp", Bytes(1 << 20, 1)}, {"R1/b.tp", "B"}}));
}

// A run killed outright leaves a record that says it runs; once its process
// is gone, `changes` names the run as killed, and counts nothing in it.
TEST(HistoryTest, AKilledRunIsNamedSo) {
  SKIP_FOR_WINDOWS("a kill from outside reaches the launcher under wine, not the Windows program");
  ProjectDir dir;
  RunResult r = BackupKilledMidDownload(dir, Controller(kBlocks.history_killed, 2));
  ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
  const Strings names = RunNames(dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(RecordOf(dir).state, archive::RunState::kRunning);
  RunResult c = Changes(dir);
  EXPECT_EQ(c.out, "R1: no complete backup in " + names[0] +
                       " (the run was killed)\n"
                       "0 of 1 robots changed since their previous backup; 1 not compared: R1");
  EXPECT_EQ(c.status, 3);
}

// Only a regular file is a record: a FIFO is a damaged one, found without
// waiting for a writer; so is a record nested fifty million deep, read in
// bounded memory. Where such a run is the newest, no robot's copy in it is
// good.
TEST(HistoryTest, RecordsThatAreNoRecords) {
  SKIP_FOR_WINDOWS("a FIFO in a folder (Windows has none)");
  ProjectDir dir;
  dir.WriteProject({{"R1", "192.0.2.1"}});
  const fs::path backups = dir.path() / "backups";
  const std::string good = R"({"Tool": "Vornatch 1.0.0", "Kind": "tp", "Run": 1, "State": "complete",
    "Robots": [{"Name": "R1", "State": "complete", "Files": []}]})";
  fs::create_directories(backups / "2026-12-14T02-30-00_tp");
  WriteFile(backups / "2026-12-14T02-30-00_tp" / archive::kRecordName, good);
  fs::create_directories(backups / "2026-12-15T02-30-00_tp");
  ASSERT_EQ(::mkfifo((backups / "2026-12-15T02-30-00_tp" / archive::kRecordName).c_str(), 0644), 0);
  RunResult c = Changes(dir);
  EXPECT_FALSE(c.timed_out);
  EXPECT_EQ(c.out,
            "R1: no complete backup in 2026-12-15T02-30-00_tp\n"
            "0 of 1 robots changed since their previous backup; 1 not compared: R1");
  EXPECT_EQ(c.status, 3);

  fs::create_directories(backups / "2026-12-16T02-30-00_tp");
  WriteFile(backups / "2026-12-16T02-30-00_tp" / archive::kRecordName,
            R"({"State": "complete", "Robots": [{"Name": "R1", "Files": )" +
                std::string(50 << 20, '['));
  c = Changes(dir);
  EXPECT_EQ(c.out,
            "R1: no complete backup in 2026-12-16T02-30-00_tp\n"
            "0 of 1 robots changed since their previous backup; 1 not compared: R1");
  EXPECT_EQ(c.status, 3);
  if (!kSanitized) {
    EXPECT_LT(c.max_rss_kb, 200 * 1024);
  }
}

// A run that cannot write its first record (here a file-size limit of
// nothing) downloads nothing, leaves no run folder, and ends at once with
// status 2, saying why.
TEST(HistoryTest, AFirstRecordThatCannotBeWritten) {
  SKIP_FOR_WINDOWS("a file-size limit (ulimit -f)");
  if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime writes past a file-size limit of nothing";
  ScriptServer server(ScriptServer::Serving({{"a.tp", "A"}}),
                      Controller(kBlocks.history_first_record, 2), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"R1", server.address()}});
  RunResult r = dir.Backup("tp", std::chrono::seconds(60),
                           {"/bin/sh", "-c", "ulimit -f 0; exec \"$0\" \"$@\""});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Backing up project...\n");
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex(R"(^panic: backups/\S+_tp/vornatch-run\.json: File too large\n)")))
      << r.err;
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_TRUE(dir.Runs().empty()) << dir.Runs().at(0);
}

// A controller keeps a file whose name this platform cannot store (under
// Windows "trailing.", which Windows programs could never open again): the
// robot's backup fails for it every night, but its copy is still one to
// compare with, so the second night's `changes` compares it. Elsewhere the
// name is stored like any other, and the backups are complete.
TEST(HistoryTest, NamesThisPlatformCannotStoreStillCompare) {
  ScriptServer server(ScriptServer::Serving({{"trailing.", "T"}, {"good.tp", "G"}}),
                      Controller(kBlocks.history_unstorable, 2), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"R1", server.address()}});
  const int status = ToolIsWindows() ? 3 : 0;
  for (int night = 0; night < 2; ++night) {
    RunResult r = dir.Backup("all");
    EXPECT_EQ(r.status, status) << r.err;
  }
  archive::RunRecord record;
  ASSERT_TRUE(archive::ParseRecord(ReadFile(dir.Runs().back() / archive::kRecordName), &record).ok());
  ASSERT_EQ(record.robots.size(), 1u);
  EXPECT_EQ(record.robots[0].unstorable, ToolIsWindows() ? Strings{"trailing."} : Strings{});
  RunResult c = Changes(dir, "all");
  EXPECT_EQ(c.out, "R1: no changes since " + dir.Runs().front().filename().string() +
                       "\n0 of 1 robots changed since their previous backup");
  EXPECT_EQ(c.status, 0) << c.err;
}

}  // namespace
}  // namespace testing_util
