// The runs of a Destination on a disk in memory: their order whatever the
// clocks did, live and killed runs, records that are no records, good
// copies, and what a killed run leaves behind.
#include "archive/archive.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/fake_env.h"

namespace archive {
namespace {

using testing_util::FakeEnv;
using Names = std::vector<std::string>;

// A record of kind tp whose head is as given.
RunRecord Head(uint64_t number, RunState state, const std::string& started = "") {
  RunRecord r;
  r.tool = "Vornatch 1.0.0";
  r.kind = "tp";
  r.run = number;
  r.started = started;
  r.state = state;
  return r;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void Add(const std::string& folder, const RunRecord& record) {
    env_.AddFile("b/" + folder + "/vornatch-run.json", EncodeRecord(record));
  }
  std::vector<archive::Run> Runs(std::string_view kind = "tp") {
    std::vector<archive::Run> runs;
    base::Status st = archive_.Runs(kind, &runs);
    EXPECT_TRUE(st.ok()) << st.text();
    return runs;
  }
  Names Folders(std::string_view kind = "tp") {
    Names names;
    for (const archive::Run& r : Runs(kind)) names.push_back(r.folder);
    return names;
  }

  FakeEnv env_;
  Archive archive_{env_, "b"};
};

// Numbered runs by their numbers, whatever their names say: the clock put
// back an hour, a run made with the clock a year ahead, the repeated hour.
// Runs of earlier versions before them, by the instants they started at,
// offsets and all.
TEST_F(ArchiveTest, RunsAreOrderedByNumberNotByClock) {
  Add("2026-10-25T02-30-00_tp", Head(0, RunState::kComplete, "2026-10-25T02:30:00+01:00"));
  Add("2026-10-25T02-10-00_tp", Head(0, RunState::kComplete, "2026-10-25T02:10:00+01:00"));
  Add("2026-10-25T02-40-00_tp", Head(0, RunState::kComplete, "2026-10-25T02:40:00+02:00"));
  Add("2026-10-26T02-30-00_tp", Head(5, RunState::kComplete));
  Add("2027-10-26T02-30-00_tp", Head(6, RunState::kComplete));  // the clock a year ahead
  Add("2026-10-27T02-30-00_tp", Head(7, RunState::kComplete));
  Add("2026-10-27T02-30-01_tp", Head(12, RunState::kComplete));
  Add("2026-10-27T01-30-00_tp", Head(13, RunState::kComplete));  // the clock put back
  Add("2026-10-27T02-30-00_all", Head(14, RunState::kComplete));  // another kind
  EXPECT_EQ(Folders(), (Names{"2026-10-25T02-40-00_tp", "2026-10-25T02-10-00_tp",
                              "2026-10-25T02-30-00_tp", "2026-10-26T02-30-00_tp",
                              "2027-10-26T02-30-00_tp", "2026-10-27T02-30-00_tp",
                              "2026-10-27T02-30-01_tp", "2026-10-27T01-30-00_tp"}));
  EXPECT_EQ(Folders("all"), Names{"2026-10-27T02-30-00_all"});
  EXPECT_EQ(Folders("").size(), 9u);
}

// A run whose record gives no place (none, damaged, no time) stands after
// the last run whose name gives no later time, wherever that one stands.
TEST_F(ArchiveTest, RunsWithoutAPlaceStandByTheirNames) {
  Add("2026-12-14T02-30-00_tp", Head(1, RunState::kComplete));
  Add("2026-12-16T02-30-00_tp", Head(2, RunState::kComplete));
  Add("2026-12-15T02-30-00_tp", Head(3, RunState::kComplete));  // the clock put back
  env_.AddFile("b/2026-12-13T00-00-00_tp/vornatch-run.json", "{\"Robots\": [");
  env_.AddFolder("b/2026-12-15T12-00-00_tp");
  env_.AddFile("b/2026-12-17T00-00-00_tp/vornatch-run.json", "{}");
  Add("2026-12-16T12-00-00_tp", Head(0, RunState::kComplete, "no time"));
  const std::vector<archive::Run> runs = Runs();
  Names names;
  for (const archive::Run& r : runs) names.push_back(r.folder);
  EXPECT_EQ(names, (Names{"2026-12-13T00-00-00_tp", "2026-12-14T02-30-00_tp",
                          "2026-12-16T02-30-00_tp", "2026-12-15T02-30-00_tp",
                          "2026-12-15T12-00-00_tp", "2026-12-16T12-00-00_tp",
                          "2026-12-17T00-00-00_tp"}));
  EXPECT_EQ(runs[0].record, archive::Run::Record::kDamaged);
  EXPECT_EQ(runs[4].record, archive::Run::Record::kNone);
  EXPECT_EQ(runs[5].record, archive::Run::Record::kRead);
}

// Only a regular file is read as a record, and none of them waits: a FIFO,
// a device or a folder of that name, or one that cannot be read, is a
// damaged record. Not a folder, or not named as a run: no run at all.
TEST_F(ArchiveTest, WhatIsADamagedRecord) {
  env_.AddSpecial("b/2026-12-14T02-30-00_tp/vornatch-run.json");
  env_.AddFolder("b/2026-12-15T02-30-00_tp/vornatch-run.json");
  Add("2026-12-16T02-30-00_tp", Head(1, RunState::kComplete));
  env_.Fail(FakeEnv::Op::kRead, base::Status::Error("Input/output error"), "12-16T");
  env_.AddFile("b/2026-12-17T02-30-00_tp", "a file, not a run");
  env_.AddFolder("b/2026-12-17T02-30-00_tp.removing");
  for (const archive::Run& r : Runs()) EXPECT_EQ(r.record, archive::Run::Record::kDamaged) << r.folder;
  EXPECT_EQ(Runs().size(), 3u);
  EXPECT_EQ(env_.OpenHandles(), 0);

  env_.Fail(FakeEnv::Op::kListFolder, base::Status::Error("Permission denied"), "b");
  std::vector<archive::Run> runs;
  EXPECT_EQ(archive_.Runs("tp", &runs).text(), "list b: Permission denied");
  Archive elsewhere(env_, "nowhere");
  EXPECT_TRUE(elsewhere.Runs("tp", &runs).ok());
  EXPECT_TRUE(runs.empty());
}

// A record that says "running" is a live run while its lock is held, and a
// killed one once nobody holds it; a run of an earlier version, which took
// no lock, or one in a Destination without a lock file, was killed too.
// Where the lock file cannot be asked, nobody can tell: live.
TEST_F(ArchiveTest, LiveAndKilledRuns) {
  Add("2026-12-14T02-30-00_tp", Head(0, RunState::kRunning, "2026-12-14T02:30:00+01:00"));
  Add("2026-12-15T02-30-00_tp", Head(4, RunState::kRunning));
  Add("2026-12-16T02-30-00_tp", Head(5, RunState::kComplete));
  auto killed = [&] {
    std::vector<bool> out;
    for (const archive::Run& r : Runs()) out.push_back(r.killed);
    return out;
  };
  auto live = [&] {
    std::vector<bool> out;
    for (const archive::Run& r : Runs()) out.push_back(r.live());
    return out;
  };
  EXPECT_EQ(killed(), (std::vector<bool>{true, true, false}));  // no lock file yet
  std::unique_ptr<store::LockFile> run4;
  ASSERT_TRUE(env_.OpenLockFile("b/vornatch.lock", true, &run4).ok());
  bool got = false;
  ASSERT_TRUE(run4->Lock(4, false, &got).ok() && got);
  EXPECT_EQ(killed(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(live(), (std::vector<bool>{false, true, false}));
  env_.Fail(FakeEnv::Op::kOpenLockFile, base::Status::Error("Permission denied"));
  EXPECT_EQ(killed(), (std::vector<bool>{true, false, false}));
  run4.reset();  // its process ended
  EXPECT_EQ(killed(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(live(), (std::vector<bool>{false, false, false}));
}

TEST(IsGoodTest, WhichCopiesAreGood) {
  archive::Run ended;
  ended.record = archive::Run::Record::kRead;
  ended.head.state = RunState::kInterrupted;
  archive::Run running = ended;
  running.head.state = RunState::kRunning;
  archive::Run damaged;
  damaged.record = archive::Run::Record::kDamaged;
  RecordRobot complete{"R", "h", RobotState::kComplete, {}, {"-a"}, {}, {}};
  RecordRobot refused{"R", "h", RobotState::kFailed, {"x", "y"}, {}, {"a.", "B.TP"}, {}};
  RecordRobot failed{"R", "h", RobotState::kFailed, {"x", "y", "z"}, {}, {"a.", "B.TP"}, {}};
  RecordRobot unfinished{"R", "h", RobotState::kUnfinished, {"x"}, {}, {"a."}, {}};
  RecordRobot none_refused{"R", "h", RobotState::kFailed, {}, {}, {}, {}};
  EXPECT_TRUE(IsGood(ended, complete));
  EXPECT_TRUE(IsGood(ended, refused));
  EXPECT_FALSE(IsGood(ended, failed));
  EXPECT_FALSE(IsGood(ended, unfinished));
  EXPECT_FALSE(IsGood(ended, none_refused));
  EXPECT_FALSE(IsGood(running, complete));
  EXPECT_FALSE(IsGood(damaged, complete));
}

// What a killed run left in flight goes: the temporary files in its folder
// and its robots' folders, nothing else.
TEST_F(ArchiveTest, AKilledRunsStrayTemporaryFiles) {
  RunRecord r = Head(3, RunState::kRunning);
  r.robots = {{"R1", "h", RobotState::kUnfinished, {}, {}, {}, {}},
              {"cell/R2", "h", RobotState::kUnfinished, {}, {}, {}, {}},
              {"../R3", "h", RobotState::kUnfinished, {}, {}, {}, {}}};
  const std::string run = "b/2026-12-15T02-30-00_tp/";
  Add("2026-12-15T02-30-00_tp", r);
  for (const char* f : {"R1/.vornatch-0123456789abcdef.part", "R1/a.tp",
                               "cell/R2/.vornatch-fedcba9876543210.part",
                               ".vornatch-00000000000000ff.part", "R1/.vornatch-x.part"})
    env_.AddFile(run + std::string(f), "x");
  env_.AddFile("b/R3/.vornatch-0123456789abcdef.part", "not the run's");
  std::vector<archive::Run> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_TRUE(runs[0].killed);
  archive_.ClearStrays(runs[0]);
  Names left;
  for (const auto& [path, content] : env_.Files()) left.push_back(path);
  EXPECT_EQ(left, (Names{"b/2026-12-15T02-30-00_tp/R1/.vornatch-x.part",
                         "b/2026-12-15T02-30-00_tp/R1/a.tp",
                         "b/2026-12-15T02-30-00_tp/vornatch-run.json",
                         "b/R3/.vornatch-0123456789abcdef.part"}));
}

}  // namespace
}  // namespace archive
