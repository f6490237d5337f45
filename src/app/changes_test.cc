// Comparing each robot's newest copy with its previous complete one, across
// run records on a disk in memory: which copies count, which runs are read,
// and what the command prints and comes to.
#include "app/changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testing/fake_env.h"
#include "testing/stream_capture.h"

namespace app {
namespace {

using testing_util::FakeEnv;
using Result = RobotChanges::Result;
using Names = std::vector<std::string>;
using archive::RecordRobot;
using archive::RunRecord;

RecordFile F(const std::string& name, uint64_t size, char digit = 'a') {
  store::Sha256Digest d;
  d.fill(static_cast<unsigned char>(digit));
  return {name, size, d};
}

// A robot of a record: its Name, its state and its files.
RecordRobot R(const std::string& name, const std::string& state,
              std::vector<RecordFile> files = {}) {
  RecordRobot r;
  r.name = name;
  r.host = "192.0.2.1";
  for (auto s : {archive::RobotState::kComplete, archive::RobotState::kFailed,
                 archive::RobotState::kUnfinished})
    if (archive::WordOf(s) == state) r.state = s;
  r.files = std::move(files);
  return r;
}

archive::RunState RunStateOf(const std::string& word) {
  for (auto s : {archive::RunState::kRunning, archive::RunState::kComplete,
                 archive::RunState::kFailures, archive::RunState::kInterrupted})
    if (archive::WordOf(s) == word) return s;
  ADD_FAILURE() << word;
  return archive::RunState::kRunning;
}

const std::vector<RecordFile> kFiles = {F("a.tp", 1), F("b.tp", 2)};

struct Printed {
  std::string out;
  Outcome outcome;
};

Printed RunChanges(store::Env& env, const std::vector<Robot>& robots) {
  Project project{.Destination = "backups", .Version = "1.0.0", .Robots = robots, .Keep = {}};
  testing_util::StreamCapture out(testing_util::Stream::kOutput);
  Printed p;
  p.outcome = Changes(env, project, "tp");
  p.out = out.Text();
  return p;
}

class ChangesTest : public ::testing::Test {
 protected:
  // A run folder of kind tp in "backups" with a record in `state` holding
  // `robots`.
  void AddRun(const std::string& run, const std::string& state,
              std::vector<RecordRobot> robots, uint64_t number = 0) {
    RunRecord r;
    r.tool = "Vornatch 1.0.0";
    r.kind = "tp";
    r.run = number;
    r.state = RunStateOf(state);
    r.robots = std::move(robots);
    env_->AddFile("backups/" + run + "/vornatch-run.json", EncodeRecord(r));
  }

  ChangesReport Find(const std::vector<Robot>& robots) {
    ChangesReport report;
    base::Status st = FindChanges(*env_, "backups", "tp", robots, &report);
    EXPECT_TRUE(st.ok()) << st.text();
    EXPECT_EQ(report.robots.size(), robots.size());
    return report;
  }

  // The records that were read whole, beyond their heads (opened a second
  // time), by their run folders' names, in order.
  Names RecordsRead() const {
    Names runs, opened;
    for (const std::string& call : env_->Calls()) {
      const std::string prefix = "OpenFile backups/";
      if (call.rfind(prefix, 0) != 0) continue;
      const std::string run = call.substr(prefix.size(), 22);
      if (std::find(opened.begin(), opened.end(), run) != opened.end()) {
        runs.push_back(run);
      } else {
        opened.push_back(run);
      }
    }
    return runs;
  }

  // A disk of its own, for the next case.
  void Reset() { env_ = std::make_unique<FakeEnv>(); }

  std::unique_ptr<FakeEnv> env_ = std::make_unique<FakeEnv>();
};

constexpr char kRun1[] = "2026-12-13T02-30-00_tp";
constexpr char kRun2[] = "2026-12-14T02-30-00_tp";
constexpr char kRun3[] = "2026-12-15T02-30-00_tp";

TEST_F(ChangesTest, FilesAddedChangedRemovedAndTheSame) {
  AddRun(kRun1, "complete",
         {R("R1", "complete", {F("same.tp", 5), F("gone.tp", 1), F("edit.tp", 3)}),
          R("R2", "complete", kFiles)});
  AddRun(kRun2, "complete",
         {R("R1", "complete", {F("new.tp", 4), F("edit.tp", 3, 'b'), F("same.tp", 5)}),
          R("R2", "complete", kFiles)});
  ChangesReport report = Find({{"R1", "h1"}, {"R2", "h2"}});
  EXPECT_EQ(report.newest_run, kRun2);
  const RobotChanges& r1 = report.robots[0];
  EXPECT_EQ(r1.result, Result::kCompared);
  EXPECT_EQ(r1.older_run, kRun1);
  EXPECT_EQ(r1.files.files, (std::vector<FileChange>{{FileChange::What::kChanged, "edit.tp"},
                                                     {FileChange::What::kRemoved, "gone.tp"},
                                                     {FileChange::What::kAdded, "new.tp"}}));
  EXPECT_EQ(report.robots[1].result, Result::kCompared);
  EXPECT_EQ(report.robots[1].older_run, kRun1);
  EXPECT_TRUE(report.robots[1].files.none());
}

// Which copies of a robot are whole: a robot that failed or is unfinished,
// or is missing from a record, is not; nor is any robot of a run that is
// still "running" (under way, or killed outright). A robot that completed
// in a run that was interrupted, or ended with failures on others, is.
TEST_F(ChangesTest, WhichCopiesCount) {
  struct Case {
    const char* what;
    const char* newest_state;
    RecordRobot newest;
    Result want;
  } newest_cases[] = {
      {"complete", "complete", R("R", "complete", kFiles), Result::kCompared},
      {"failed", "failures", R("R", "failed", kFiles), Result::kNotComplete},
      {"unfinished", "interrupted", R("R", "unfinished", kFiles), Result::kNotComplete},
      {"complete in an interrupted run", "interrupted", R("R", "complete", kFiles),
       Result::kCompared},
      {"complete in a run with failures", "failures", R("R", "complete", kFiles),
       Result::kCompared},
      {"complete in a run still running", "running", R("R", "complete", kFiles),
       Result::kNotComplete},
      {"missing from the record", "complete", R("R2", "complete", kFiles),
       Result::kNotComplete},
  };
  for (const Case& c : newest_cases) {
    Reset();
    AddRun(kRun1, "complete", {R("R", "complete", kFiles)});
    AddRun(kRun2, c.newest_state, {c.newest});
    ChangesReport report = Find({{"R", "h"}});
    EXPECT_EQ(report.newest_run, kRun2) << c.what;
    EXPECT_EQ(report.robots[0].result, c.want) << c.what;
  }

  // The same rules pick the earlier copy: the newest earlier one that is
  // whole.
  Case older_cases[] = {
      {"complete", "complete", R("R", "complete", kFiles), Result::kCompared},
      {"failed", "failures", R("R", "failed", kFiles), Result::kNothingEarlier},
      {"unfinished", "interrupted", R("R", "unfinished", kFiles), Result::kNothingEarlier},
      {"complete in an interrupted run", "interrupted", R("R", "complete", kFiles),
       Result::kCompared},
      {"complete in a run killed outright", "running", R("R", "complete", kFiles),
       Result::kNothingEarlier},
      {"missing from the record", "complete", R("R2", "complete", kFiles),
       Result::kNothingEarlier},
  };
  for (const Case& c : older_cases) {
    Reset();
    AddRun(kRun1, c.newest_state, {c.newest});
    AddRun(kRun2, "complete", {R("R", "complete", kFiles)});
    ChangesReport report = Find({{"R", "h"}});
    EXPECT_EQ(report.robots[0].result, c.want) << c.what;
    EXPECT_EQ(report.robots[0].older_run, c.want == Result::kCompared ? kRun1 : "") << c.what;
  }
}

// A record's State may come after its robots (a record written by another
// hand): a run still "running" counts for none of them all the same.
TEST_F(ChangesTest, AStateAfterTheRobots) {
  auto write = [&](const std::string& run, const std::string& state, uint64_t size) {
    env_->AddFile("backups/" + run + "/vornatch-run.json",
                  R"({"Robots": [{"Name": "R1", "State": "complete", "Files": [{"Name": "a.tp", "Size": )" +
                      std::to_string(size) + R"(, "SHA256": ")" + std::string(64, 'a') +
                      R"("}]}], "State": ")" + state + "\"}");
  };
  write(kRun1, "complete", 1);
  write(kRun2, "running", 2);
  write(kRun3, "complete", 3);
  ChangesReport report = Find({{"R1", "h1"}});
  EXPECT_EQ(report.robots[0].result, Result::kCompared);
  EXPECT_EQ(report.robots[0].older_run, kRun1);

  write("2026-12-16T02-30-00_tp", "running", 4);
  report = Find({{"R1", "h1"}});
  EXPECT_EQ(report.newest_run, "2026-12-16T02-30-00_tp");
  EXPECT_EQ(report.robots[0].result, Result::kNotComplete);
}

// A run interrupted between two complete ones: the robots it completed are
// compared with it, the others with the run before it.
TEST_F(ChangesTest, AnInterruptedRunBetweenTwoCompleteOnes) {
  AddRun(kRun1, "complete",
         {R("R1", "complete", {F("a.tp", 1)}), R("R2", "complete", {F("a.tp", 1)})});
  AddRun(kRun2, "interrupted",
         {R("R1", "complete", {F("a.tp", 2)}), R("R2", "unfinished", {F("a.tp", 9)})});
  AddRun(kRun3, "complete",
         {R("R1", "complete", {F("a.tp", 2)}), R("R2", "complete", {F("a.tp", 2)})});
  ChangesReport report = Find({{"R1", "h1"}, {"R2", "h2"}});
  EXPECT_EQ(report.newest_run, kRun3);
  EXPECT_EQ(report.robots[0].result, Result::kCompared);
  EXPECT_EQ(report.robots[0].older_run, kRun2);
  EXPECT_TRUE(report.robots[0].files.none());
  EXPECT_EQ(report.robots[1].result, Result::kCompared);
  EXPECT_EQ(report.robots[1].older_run, kRun1);
  EXPECT_EQ(report.robots[1].files.changed, 1u);
}

// The newest run is the one with the highest number, whatever its folder's
// name says (a clock put back); the copies compared go back in that order.
// A copy whose only failures are names this platform cannot store is a good
// one; a run that says it is running and was killed holds none, and says so.
TEST_F(ChangesTest, NewestByNumberGoodCopiesAndKilledRuns) {
  AddRun("2026-10-25T02-30-00_tp", "complete", {R("R1", "complete", {F("a.tp", 1)})}, 1);
  RecordRobot refused = R("R1", "failed", {F("a.tp", 2)});
  refused.failures = {"refusing to download \"x.\": ...", "X.TP not saved: ..."};
  refused.unstorable = {"x.", "X.TP"};
  AddRun("2026-10-25T02-40-00_tp", "failures", {refused}, 2);
  AddRun("2026-10-25T02-10-00_tp", "complete", {R("R1", "complete", {F("a.tp", 3)})}, 3);
  ChangesReport report = Find({{"R1", "h1"}});
  EXPECT_EQ(report.newest_run, "2026-10-25T02-10-00_tp");
  EXPECT_FALSE(report.newest_killed);
  EXPECT_EQ(report.robots[0].result, Result::kCompared);
  EXPECT_EQ(report.robots[0].older_run, "2026-10-25T02-40-00_tp");

  AddRun("2026-10-25T02-20-00_tp", "running", {R("R1", "unfinished")}, 4);
  report = Find({{"R1", "h1"}});
  EXPECT_EQ(report.newest_run, "2026-10-25T02-20-00_tp");
  EXPECT_TRUE(report.newest_killed);  // no lock file: nobody holds its lock
  EXPECT_EQ(report.robots[0].result, Result::kNotComplete);
  Printed p = RunChanges(*env_, {{"R1", "h1"}});
  EXPECT_EQ(p.out,
            "R1: no complete backup in 2026-10-25T02-20-00_tp (the run was killed)\n"
            "0 of 1 robots changed since their previous backup; 1 not compared: R1");
}

// Run folders without a record (from earlier versions) are passed over,
// newest or not; with none left there is no run. A record cut short holds
// no complete robot.
TEST_F(ChangesTest, RunsWithoutARecord) {
  env_->AddFolder("backups/2026-12-16T02-30-00_tp/R1");
  env_->AddFile("backups/2026-12-14T12-00-00_tp/vornatch-run.json", "{\"Robots\": [");
  AddRun(kRun1, "complete", {R("R1", "complete", {F("a.tp", 1)})});
  AddRun(kRun3, "complete", {R("R1", "complete", {F("a.tp", 2)})});
  ChangesReport report = Find({{"R1", "h1"}});
  EXPECT_EQ(report.newest_run, kRun3);
  EXPECT_EQ(report.robots[0].result, Result::kCompared);
  EXPECT_EQ(report.robots[0].older_run, kRun1);

  // A damaged record is a run of the kind in which no robot is complete:
  // the newest run, or one passed over for an earlier complete copy.
  env_->AddFile("backups/2026-12-17T02-30-00_tp/vornatch-run.json", "{\"Robots\": [");
  report = Find({{"R1", "h1"}});
  EXPECT_EQ(report.newest_run, "2026-12-17T02-30-00_tp");
  EXPECT_EQ(report.robots[0].result, Result::kNotComplete);

  Reset();
  env_->AddFolder("backups/2026-12-16T02-30-00_tp/R1");
  AddRun("2026-12-16T02-30-00_all", "complete", {R("R1", "complete")});
  report = Find({{"R1", "h1"}});
  EXPECT_EQ(report.newest_run, "");
  EXPECT_EQ(report.robots[0].result, Result::kNotComplete);

  Reset();
  report = Find({{"R1", "h1"}});  // no destination folder yet
  EXPECT_EQ(report.newest_run, "");
}

// Robots of one Name are told apart by their order: the k-th of a Name in
// the project is the k-th of it in each record.
TEST_F(ChangesTest, RobotsOfOneName) {
  AddRun(kRun1, "failures",
         {R("R", "complete", {F("first.tp", 1)}), R("X", "complete"),
          R("R", "complete", {F("second.tp", 1)}), R("R", "complete", {F("third.tp", 1)})});
  AddRun(kRun2, "failures",
         {R("R", "complete", {F("first.tp", 1)}), R("R", "failed"),
          R("R", "complete", {F("third.tp", 2)})});
  ChangesReport report = Find({{"R", "a"}, {"R", "b"}, {"R", "c"}, {"R", "d"}});
  EXPECT_EQ(report.robots[0].result, Result::kCompared);
  EXPECT_TRUE(report.robots[0].files.none());
  EXPECT_EQ(report.robots[1].result, Result::kNotComplete);
  EXPECT_EQ(report.robots[2].result, Result::kCompared);
  EXPECT_EQ(report.robots[2].files.changed, 1u);
  EXPECT_EQ(report.robots[3].result, Result::kNotComplete);  // only three in the record
}

// Records are read newest first and no further back than some robot needs.
TEST_F(ChangesTest, ReadsOnlyTheRecordsItNeeds) {
  AddRun("2026-12-10T02-30-00_tp", "complete", {R("R1", "complete"), R("R2", "complete")});
  AddRun("2026-12-11T02-30-00_tp", "complete", {R("R1", "complete"), R("R2", "complete")});
  AddRun("2026-12-12T02-30-00_tp", "complete", {R("R1", "complete"), R("R2", "failed")});
  AddRun(kRun1, "complete", {R("R1", "complete"), R("R2", "failed")});
  AddRun(kRun2, "complete", {R("R1", "complete"), R("R2", "complete")});
  ChangesReport report = Find({{"R1", "h1"}});
  EXPECT_EQ(RecordsRead(), (Names{kRun2, kRun1}));

  Reset();
  AddRun("2026-12-11T02-30-00_tp", "complete", {R("R1", "complete"), R("R2", "complete")});
  AddRun("2026-12-12T02-30-00_tp", "complete", {R("R1", "complete"), R("R2", "failed")});
  AddRun(kRun1, "complete", {R("R1", "complete"), R("R2", "failed")});
  AddRun(kRun2, "complete", {R("R1", "complete"), R("R2", "complete")});
  report = Find({{"R1", "h1"}, {"R2", "h2"}});
  EXPECT_EQ(report.robots[1].older_run, "2026-12-11T02-30-00_tp");
  EXPECT_EQ(RecordsRead(), (Names{kRun2, kRun1, "2026-12-12T02-30-00_tp",
                                  "2026-12-11T02-30-00_tp"}));

  // Nothing complete in the newest run: nothing earlier is read.
  Reset();
  AddRun(kRun1, "complete", {R("R1", "complete")});
  AddRun(kRun2, "running", {R("R1", "complete")});
  report = Find({{"R1", "h1"}});
  EXPECT_EQ(RecordsRead(), (Names{kRun2}));
}

// What the command prints, line by line, and what it comes to.
TEST_F(ChangesTest, WhatItPrints) {
  AddRun(kRun1, "complete",
         {R("R1", "complete", {F("same.tp", 5), F("gone.tp", 1), F("edit.tp", 3)}),
          R("R2", "complete", kFiles), R("R3", "complete", kFiles)});
  AddRun(kRun2, "failures",
         {R("R1", "complete", {F("new.tp", 4), F("edit.tp", 3, 'b'), F("same.tp", 5)}),
          R("R2", "complete", kFiles), R("R3", "failed", kFiles), R("R4", "complete", kFiles)});
  Printed p = RunChanges(*env_, {{"R1", "h"}, {"R2", "h"}, {"R3", "h"}, {"R4", "h"}});
  EXPECT_EQ(p.out,
            "R1: 1 added, 1 changed, 1 removed since 2026-12-13T02-30-00_tp\n"
            "  M edit.tp\n"
            "  - gone.tp\n"
            "  + new.tp\n"
            "R2: no changes since 2026-12-13T02-30-00_tp\n"
            "R3: no complete backup in 2026-12-14T02-30-00_tp\n"
            "R4: no earlier complete backup to compare with\n"
            "1 of 4 robots changed since their previous backup; 2 not compared: R3, R4");
  EXPECT_EQ(p.outcome, Outcome::kNotCompared);

  p = RunChanges(*env_, {{"R1", "h"}, {"R2", "h"}});
  EXPECT_EQ(p.outcome, Outcome::kRobotsChanged);
  EXPECT_TRUE(p.out.ends_with("\n1 of 2 robots changed since their previous backup")) << p.out;

  p = RunChanges(*env_, {{"R2", "h"}});
  EXPECT_EQ(p.out,
            "R2: no changes since 2026-12-13T02-30-00_tp\n"
            "0 of 1 robots changed since their previous backup");
  EXPECT_EQ(p.outcome, Outcome::kDone);
}

// Names reach the console as the backup's log lines print them: control
// bytes and bytes that are not UTF-8 spelled out.
TEST_F(ChangesTest, NamesPrintedEscaped) {
  const std::string robot = "cell\x1b[2J/R\xc3\xb6\xff";
  AddRun(kRun1, "complete", {R(robot, "complete", {F("a\r.tp", 1)}), R("\t", "complete")});
  AddRun(kRun2, "complete",
         {R(robot, "complete", {F("b\xff.tp", 1), F("\xc3\xa9t\xc3\xa9.tp", 1)}),
          R("\t", "failed")});
  Printed p = RunChanges(*env_, {{robot, "h"}, {"\t", "h"}});
  EXPECT_EQ(p.out,
            "cell\\x1b[2J/R\xc3\xb6\\xff: 2 added, 0 changed, 1 removed since "
            "2026-12-13T02-30-00_tp\n"
            "  - a\\x0d.tp\n"
            "  + b\\xff.tp\n"
            "  + \xc3\xa9t\xc3\xa9.tp\n"
            "\\x09: no complete backup in 2026-12-14T02-30-00_tp\n"
            "1 of 2 robots changed since their previous backup; 1 not compared: \\x09");
}

TEST_F(ChangesTest, NoRunAndNoRobots) {
  env_->AddFolder("backups/2026-12-15T02-30-00_tp");  // no record
  AddRun("2026-12-15T02-30-00_all", "complete", {R("R1", "complete")});
  Printed p = RunChanges(*env_, {{"R1", "h"}});
  EXPECT_EQ(p.out, "No backup of kind tp in backups");
  EXPECT_EQ(p.outcome, Outcome::kNotCompared);

  p = RunChanges(*env_, {});
  EXPECT_EQ(p.out,
            "Your project does not have any robots. Please run `Vornatch add` to add one.\n");
  EXPECT_EQ(p.outcome, Outcome::kDone);
}

}  // namespace
}  // namespace app
