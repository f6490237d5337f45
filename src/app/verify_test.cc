// What `verify` prints and comes to, over a disk in memory: every line it
// prints, names escaped, and its outcomes.
#include "app/verify.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/record.h"
#include "store/sha256.h"
#include "testing/fake_env.h"
#include "testing/stream_capture.h"

namespace app {
namespace {

using testing_util::FakeEnv;

archive::RecordFile Listed(const std::string& name, const std::string& content) {
  store::Sha256 sha;
  sha.Update(content);
  return {name, content.size(), sha.Finish()};
}

class VerifyCommandTest : public ::testing::Test {
 protected:
  std::string AddRun(int day, uint64_t number, const std::vector<archive::RecordRobot>& robots,
                     archive::RunState state = archive::RunState::kComplete) {
    const std::string folder = "backups/2026-12-" + std::to_string(day) + "T02-30-00_tp";
    archive::RunRecord r;
    r.tool = "Vornatch 1.0.0";
    r.kind = "tp";
    r.run = number;
    r.state = state;
    r.robots = robots;
    env_.AddFile(folder + "/vornatch-run.json", archive::EncodeRecord(r));
    for (const archive::RecordRobot& robot : robots) env_.AddFolder(folder + "/" + robot.name);
    return folder;
  }
  static archive::RecordRobot Robot(const std::string& name,
                                    std::vector<archive::RecordFile> files) {
    archive::RecordRobot r;
    r.name = name;
    r.state = archive::RobotState::kComplete;
    r.files = std::move(files);
    return r;
  }

  void Expect(const std::string& out, Outcome outcome) {
    testing_util::StreamCapture captured(testing_util::Stream::kOutput);
    testing_util::StreamCapture err(testing_util::Stream::kError);
    // Two workers: the order is the record's all the same.
    EXPECT_EQ(Verify(env_, "backups", "tp", {.workers = 2}), outcome);
    EXPECT_EQ(captured.Text(), out);
    EXPECT_EQ(err.Text(), "");  // no progress line unless asked for
  }

  FakeEnv env_;
};

// Only runs with findings take lines: the run's folder, then one line per
// file; the run's own finding on the line that names it.
TEST_F(VerifyCommandTest, TheLinesOfRunsWithFindings) {
  const std::string r1 = AddRun(13, 1, {Robot("R1", {Listed("a.tp", "A")})});
  env_.AddFile(r1 + "/R1/a.tp", "A");
  env_.AddFile("backups/2026-12-14T02-30-00_tp/vornatch-run.json", "no record");
  const std::string weld = "Weld\x1b]0;x\x07";
  const std::string r3 =
      AddRun(15, 3,
             {Robot(weld, {Listed("edit\x1b.tp", "E"), Listed("gone.tp", "G"), Listed("dir.tp", "D"),
                           Listed("io.tp", "I")}),
              Robot("R2", {})},
             archive::RunState::kRunning);
  env_.AddFile(r3 + "/" + weld + "/edit\x1b.tp", "X");
  env_.AddFolder(r3 + "/" + weld + "/dir.tp");
  env_.AddFile(r3 + "/" + weld + "/io.tp", "I");
  env_.AddFile(r3 + "/" + weld + "/b\xff.tp", "stray");
  env_.Fail(FakeEnv::Op::kRead, base::Status::Error("Input/output error"), "io.tp");
  env_.Fail(FakeEnv::Op::kListFolder, base::Status::Error("Permission denied"), "R2");
  const std::string r4 = AddRun(16, 4, {Robot("R1", {Listed("a.tp", "A")})});
  env_.AddFile(r4 + "/R1/a.tp", "A");
  env_.AddFile(r4 + "/R1/by hand.tp", "");
  Expect(
      "2026-12-16T02-30-00_tp:\n"
      "  R1: by hand.tp: not in the record\n"
      "2026-12-15T02-30-00_tp: the run was killed\n"
      "  Weld\\x1b]0;x\\x07: edit\\x1b.tp: changed\n"
      "  Weld\\x1b]0;x\\x07: gone.tp: missing\n"
      "  Weld\\x1b]0;x\\x07: dir.tp: not a regular file\n"
      "  Weld\\x1b]0;x\\x07: io.tp: cannot be read (Input/output error)\n"
      "  R2: its folder cannot be listed (Permission denied)\n"
      "  Weld\\x1b]0;x\\x07: b\\xff.tp: not in the record\n"
      "2026-12-14T02-30-00_tp: its record cannot be read\n"
      "Checked 4 runs and 6 files: 3 runs with findings",
      Outcome::kFindings);
}

// Each outcome, with the last line that goes with it.
TEST_F(VerifyCommandTest, Outcomes) {
  // No Destination yet; then only a folder of an earlier version.
  Expect("No backup of kind tp in backups", Outcome::kFindings);
  env_.AddFile("backups/2026-12-12T02-30-00_tp/R1/a.tp", "A");
  Expect("No backup of kind tp in backups", Outcome::kFindings);
  // Every file as recorded.
  const std::string r1 = AddRun(13, 1, {Robot("R1", {Listed("a.tp", "A"), Listed("b.tp", "B")})});
  env_.AddFile(r1 + "/R1/a.tp", "A");
  env_.AddFile(r1 + "/R1/b.tp", "B");
  Expect("Checked 1 runs and 2 files: 0 runs with findings", Outcome::kDone);
  // A run under way is not checked, and not counted as a finding; with no
  // other run, nothing was checked.
  AddRun(14, 2, {Robot("R1", {Listed("a.tp", "A")})}, archive::RunState::kRunning);
  std::unique_ptr<store::LockFile> live;
  ASSERT_TRUE(env_.OpenLockFile("backups/vornatch.lock", true, &live).ok());
  bool got = false;
  ASSERT_TRUE(live->Lock(2, false, &got).ok() && got);
  Expect("Checked 1 runs and 2 files: 0 runs with findings; 1 runs under way, not checked",
         Outcome::kDone);
  ASSERT_TRUE(env_.RemoveFile(r1 + "/vornatch-run.json").ok());
  Expect("Checked 0 runs and 0 files: 0 runs with findings; 1 runs under way, not checked",
         Outcome::kFindings);
}

}  // namespace
}  // namespace app
