// Which old runs go, on a disk in memory: good and failed copies
// interleaved, interrupted and killed runs, a robot that left, folders the
// rule cannot see into, and removals that are cut short or fail.
#include "archive/retention.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/fake_env.h"

namespace archive {
namespace {

using testing_util::FakeEnv;
using Names = std::vector<std::string>;

// A robot of a record, and whether its copy is complete.
struct R {
  std::string name;
  bool complete;
};

class RetentionTest : public ::testing::Test {
 protected:
  // Run number `n` of kind tp, on day `day` of December, in `state`.
  std::string Add(int n, int day, RunState state, const std::vector<R>& robots) {
    RunRecord r;
    r.kind = "tp";
    r.run = static_cast<uint64_t>(n);
    r.state = state;
    for (const R& robot : robots) {
      RecordRobot entry;
      entry.name = robot.name;
      entry.state = robot.complete ? RobotState::kComplete : RobotState::kFailed;
      r.robots.push_back(entry);
    }
    const std::string folder = "2026-12-" + std::string(day < 10 ? "0" : "") +
                               std::to_string(day) + "T02-30-00_tp";
    env_.AddFile("b/" + folder + "/vornatch-run.json", EncodeRecord(r));
    env_.AddFile("b/" + folder + "/R1/prog.tp", "P" + std::to_string(n));
    return folder;
  }
  Names Removed(uint64_t keep, std::vector<RetentionPlan::Why>* why = nullptr) {
    RetentionPlan plan;
    base::Status st = PlanRetention(archive_, "tp", keep, &plan);
    EXPECT_TRUE(st.ok()) << st.text();
    Names out;
    for (const RetentionPlan::Removal& r : plan.removals) {
      out.push_back(r.folder);
      if (why) why->push_back(r.why);
    }
    return out;
  }

  FakeEnv env_;
  Archive archive_{env_, "b"};
};

// Each robot's newest good copies stay, whatever run they are in; runs in
// which every robot failed go; an interrupted run's complete robots count.
TEST_F(RetentionTest, EachRobotKeepsItsNewestGoodCopies) {
  const std::string d1 = Add(1, 1, RunState::kComplete, {{"R1", true}, {"R2", true}});
  const std::string d2 = Add(2, 2, RunState::kFailures, {{"R1", true}, {"R2", false}});
  const std::string d3 = Add(3, 3, RunState::kFailures, {{"R1", false}, {"R2", false}});
  const std::string d4 = Add(4, 4, RunState::kInterrupted, {{"R1", true}, {"R2", false}});
  const std::string d5 = Add(5, 5, RunState::kFailures, {{"R1", false}, {"R2", false}});
  std::vector<RetentionPlan::Why> why;
  // Keep 1: R1's newest good copy is in run 4, R2's in run 1; run 5 is the
  // newest.
  EXPECT_EQ(Removed(1, &why), (Names{d2, d3}));
  EXPECT_EQ(why, (std::vector<RetentionPlan::Why>{RetentionPlan::Why::kNewerCopies,
                                                  RetentionPlan::Why::kNoGoodCopy}));
  // Keep 3: R1 keeps runs 4, 2, 1; R2 keeps run 1.
  EXPECT_EQ(Removed(3), (Names{d3}));
  // The rule applied again without a new run removes nothing more.
  EXPECT_EQ(Removed(100), (Names{d3}));
}

// A robot that left the project keeps its newest good copies as any other;
// a robot of one Name twice is two robots.
TEST_F(RetentionTest, RobotsThatLeftAndRobotsOfOneName) {
  const std::string d1 = Add(1, 1, RunState::kComplete, {{"Old", true}, {"R1", true}});
  const std::string d2 = Add(2, 2, RunState::kComplete, {{"R1", true}});
  const std::string d3 = Add(3, 3, RunState::kComplete, {{"R1", true}, {"R1", false}});
  const std::string d4 = Add(4, 4, RunState::kComplete, {{"R1", true}, {"R1", true}});
  // Keep 1: Old's only copy is in run 1; the second R1's in run 4.
  EXPECT_EQ(Removed(1), (Names{d2, d3}));
}

// Never removed: the newest run, a live run, folders without a record or
// with one that cannot be read, other kinds and other names. A killed run
// holds no good copy, and goes.
TEST_F(RetentionTest, WhatStays) {
  const std::string d1 = Add(1, 1, RunState::kComplete, {{"R1", true}});
  const std::string d2 = Add(2, 2, RunState::kRunning, {{"R1", false}});  // killed
  const std::string d3 = Add(3, 3, RunState::kRunning, {{"R1", false}});  // live
  const std::string d4 = Add(4, 4, RunState::kComplete, {{"R1", true}});
  const std::string d5 = Add(5, 5, RunState::kFailures, {{"R1", false}});
  env_.AddFolder("b/2026-12-06T02-30-00_tp/R1");
  env_.AddFile("b/2026-12-07T02-30-00_tp/vornatch-run.json", "{\"Robots\": [");
  env_.AddFolder("b/2026-11-01T02-30-00_all/R1");
  env_.AddFolder("b/old stuff");
  std::unique_ptr<store::LockFile> live;
  bool got = false;
  ASSERT_TRUE(env_.OpenLockFile("b/vornatch.lock", true, &live).ok());
  ASSERT_TRUE(live->Lock(3, false, &got).ok() && got);
  RetentionPlan plan;
  ASSERT_TRUE(PlanRetention(archive_, "tp", 1, &plan).ok());
  Names removed;
  for (const RetentionPlan::Removal& r : plan.removals) removed.push_back(r.folder);
  EXPECT_EQ(removed, (Names{d1, d2}));
  ASSERT_EQ(plan.unreadable.size(), 2u);
  EXPECT_EQ(plan.unreadable[0].folder, "2026-12-06T02-30-00_tp");
  EXPECT_TRUE(plan.unreadable[0].no_record);
  EXPECT_EQ(plan.unreadable[1].folder, "2026-12-07T02-30-00_tp");
  EXPECT_FALSE(plan.unreadable[1].no_record);
}

// A removal renames the folder out of the run folders' form before it
// deletes a file of it; one cut short (here a file that cannot be
// deleted) leaves no run folder that looks whole, and the next removal
// finishes it. Files that other runs hold through links stay whole.
TEST_F(RetentionTest, ARemovalCutShortIsFinishedNext) {
  const std::string d1 = Add(1, 1, RunState::kComplete, {{"R1", true}});
  Add(2, 2, RunState::kComplete, {{"R1", true}});
  ASSERT_TRUE(env_.LinkFile("b/" + d1 + "/R1/prog.tp", "b/kept.tp").ok());
  env_.Fail(FakeEnv::Op::kRemoveFile, base::Status::Error("Permission denied"), "vornatch-run");
  base::Status st = RemoveRun(env_, "b", d1);
  EXPECT_EQ(st.text(), "remove " + RunFolderPath(RunFolderPath("b", RemovingName(d1)), kRecordName) +
                           ": Permission denied");
  std::vector<archive::Run> runs;
  ASSERT_TRUE(archive_.Runs("tp", &runs).ok());
  EXPECT_EQ(runs.size(), 1u);  // the half-removed folder is no run
  ASSERT_TRUE(FinishRemovals(env_, "b").ok());
  for (const std::string& folder : env_.Folders()) EXPECT_EQ(folder.find(d1), std::string::npos);
  EXPECT_EQ(env_.Files()["b/kept.tp"], "P1");

  // The rename itself refused: nothing of the folder is touched.
  const std::string d3 = Add(3, 3, RunState::kComplete, {{"R1", true}});
  env_.Fail(FakeEnv::Op::kRenameIfFree, base::Status::Error("Permission denied"));
  EXPECT_FALSE(RemoveRun(env_, "b", d3).ok());
  EXPECT_EQ(env_.Files().count("b/" + d3 + "/vornatch-run.json"), 1u);
}

}  // namespace
}  // namespace archive
