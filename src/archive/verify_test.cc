// The check of stored copies against their records, on a disk in memory:
// each way a stored file can go wrong, files shared by links hashed once
// (and again once their digests were let go), robots that share a folder,
// records that cannot be read, killed and live runs, and the order of the
// findings whatever the number of workers.
#include "archive/verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "store/sha256.h"
#include "testing/fake_env.h"

namespace archive {
namespace {

using testing_util::FakeEnv;
using Lines = std::vector<std::string>;

store::Sha256Digest DigestOf(const std::string& content) {
  store::Sha256 sha;
  sha.Update(content);
  return sha.Finish();
}

RecordFile Listed(const std::string& name, const std::string& content) {
  return {name, content.size(), DigestOf(content)};
}

RecordRobot Robot(const std::string& name, std::vector<RecordFile> files) {
  RecordRobot r;
  r.name = name;
  r.state = RobotState::kComplete;
  r.files = std::move(files);
  return r;
}

const char* WordOf(Finding::What what) {
  switch (what) {
    case Finding::What::kRecordUnreadable:
      return "record unreadable";
    case Finding::What::kKilled:
      return "killed";
    case Finding::What::kMissing:
      return "missing";
    case Finding::What::kChanged:
      return "changed";
    case Finding::What::kNotRegular:
      return "not regular";
    case Finding::What::kUnreadable:
      return "unreadable";
    case Finding::What::kNotInRecord:
      return "not in record";
    case Finding::What::kFolderUnlisted:
      return "folder unlisted";
  }
  return "?";
}

// Every finding as "<run> <robot>/<name>: <what> <reason>", each checked run
// as "<run> checked".
class Heard : public VerifyListener {
 public:
  void Found(const Run& run, const Finding& f) override {
    std::string line = run.folder.substr(0, 10) + " " + f.robot + "/" + f.name + ": " + WordOf(f.what);
    if (!f.reason.empty()) line += " " + f.reason;
    lines.push_back(line);
  }
  void Checked(const Run& run) override { lines.push_back(run.folder.substr(0, 10) + " checked"); }
  Lines lines;
};

class VerifyTest : public ::testing::Test {
 protected:
  // A run of kind tp numbered `number`, its record saying `state`, and its
  // robots' files as they were saved.
  std::string AddRun(int day, uint64_t number, const std::vector<RecordRobot>& robots,
                     RunState state = RunState::kComplete) {
    const std::string folder = "b/2026-12-" + std::to_string(day) + "T02-30-00_tp";
    RunRecord r;
    r.tool = "Vornatch 1.0.0";
    r.kind = "tp";
    r.run = number;
    r.state = state;
    r.robots = robots;
    env_.AddFile(folder + "/vornatch-run.json", EncodeRecord(r));
    for (const RecordRobot& robot : robots)
      if (robot.name.find("..") == std::string::npos) env_.AddFolder(folder + "/" + robot.name);
    return folder;
  }

  Lines Verify(size_t workers = 1, size_t digests_kept = 100000) {
    Heard heard;
    const size_t before = env_.Calls().size();
    base::Status st = VerifyRuns(env_, "b", "tp", {.workers = workers, .digests_kept = digests_kept},
                                 &progress_, heard, &summary_);
    EXPECT_TRUE(st.ok()) << st.text();
    const Lines calls = env_.Calls();
    calls_.assign(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    return heard.lines;
  }

  // How often the file at `path` was opened.
  size_t Opened(const std::string& path) const {
    const Lines calls = env_.Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), "OpenFile " + path));
  }

  FakeEnv env_;
  VerifyProgress progress_;
  VerifySummary summary_;
  Lines calls_;  // the last check's calls
};

// A file edited, one cut short, one deleted, one replaced by a folder and
// one by a FIFO, a stray temporary and a file put there by hand: each told
// once, in record order, the files no robot lists last and by name; the
// same with four workers as with one.
TEST_F(VerifyTest, EachWayAStoredFileGoesWrong) {
  const std::string run = AddRun(15, 1, {Robot("R1", {Listed("same.tp", "S"), Listed("edit.tp", "E1"),
                                                      Listed("cut.tp", "CUT"), Listed("gone.tp", "G")}),
                                         Robot("R2", {Listed("dir.tp", "D"), Listed("fifo.tp", "F"),
                                                      Listed("ok.tp", "OK")})});
  env_.AddFile(run + "/R1/same.tp", "S");
  env_.AddFile(run + "/R1/edit.tp", "E2");  // same size, other bytes
  env_.AddFile(run + "/R1/cut.tp", "CU");
  env_.AddFile(run + "/R1/.vornatch-0123456789abcdef.part", "half");
  env_.AddFolder(run + "/R2/dir.tp");
  env_.AddSpecial(run + "/R2/fifo.tp");
  env_.AddFile(run + "/R2/ok.tp", "OK");
  env_.AddFile(run + "/R2/by hand.tp", "x");
  env_.AddFolder(run + "/R2/sub");  // folders are no robot's files
  const Lines expected = {
      "2026-12-15 R1/edit.tp: changed",
      "2026-12-15 R1/cut.tp: changed",
      "2026-12-15 R1/gone.tp: missing",
      "2026-12-15 R2/dir.tp: not regular",
      "2026-12-15 R2/fifo.tp: not regular",
      "2026-12-15 R1/.vornatch-0123456789abcdef.part: not in record",
      "2026-12-15 R2/by hand.tp: not in record",
      "2026-12-15 checked",
  };
  EXPECT_EQ(Verify(1), expected);
  EXPECT_EQ(Verify(4), expected);
  EXPECT_EQ(summary_.checked, 1u);
  EXPECT_EQ(summary_.files, 7u);
  EXPECT_EQ(summary_.runs_with_findings, 1u);
  // Every listed file and byte is done at the end, found or not.
  EXPECT_TRUE(progress_.counted);
  EXPECT_EQ(progress_.files_total, 7u);
  EXPECT_EQ(progress_.bytes_total, 11u);
  // Twice: one VerifyProgress for both checks.
  EXPECT_EQ(progress_.files_done, 14u);
  EXPECT_EQ(progress_.bytes_done, 22u);
  // Nothing was written.
  for (const std::string& call : calls_) {
    const std::string op = call.substr(0, call.find(' '));
    EXPECT_TRUE(op == "OpenFile" || op == "Read" || op == "InfoAt" || op == "ListFolder" ||
                op == "IdentityAt" || op == "OpenLockFile")
        << call;
  }
}

// A file later runs hold through hard links is read once however many runs
// list it, and counts as done in each; full copies are read each. With room
// for one digest only, the oldest goes first and a file is read again.
TEST_F(VerifyTest, FilesSharedByLinksAreReadOnce) {
  const std::vector<RecordRobot> robots = {Robot("R1", {Listed("a.tp", "A"), Listed("b.tp", "B")})};
  const std::string r1 = AddRun(13, 1, robots);
  const std::string r2 = AddRun(14, 2, robots);
  const std::string r3 = AddRun(15, 3, robots);
  env_.AddFile(r1 + "/R1/a.tp", "A");
  env_.AddFile(r1 + "/R1/b.tp", "B");
  for (const std::string& later : {r2, r3}) {
    ASSERT_TRUE(env_.LinkFile(r1 + "/R1/a.tp", later + "/R1/a.tp").ok());
    env_.AddFile(later + "/R1/b.tp", "B");  // a full copy
  }
  EXPECT_EQ(Verify(2), (Lines{"2026-12-15 checked", "2026-12-14 checked", "2026-12-13 checked"}));
  EXPECT_EQ(Opened(r1 + "/R1/a.tp") + Opened(r2 + "/R1/a.tp") + Opened(r3 + "/R1/a.tp"), 1u);
  for (const std::string& run : {r1, r2, r3}) EXPECT_EQ(Opened(run + "/R1/b.tp"), 1u) << run;
  EXPECT_EQ(progress_.files_done, 6u);
  EXPECT_EQ(progress_.bytes_done, 6u);

  // A file written over that two runs share is changed in both (the third
  // keeps the copy it had). With room for one digest, run 2's b.tp takes
  // the room of its a.tp, which run 1 reads again.
  ASSERT_TRUE(env_.RemoveFile(r1 + "/R1/a.tp").ok());
  env_.AddFile(r1 + "/R1/a.tp", "Z");
  ASSERT_TRUE(env_.RemoveFile(r2 + "/R1/a.tp").ok());
  ASSERT_TRUE(env_.LinkFile(r1 + "/R1/a.tp", r2 + "/R1/a.tp").ok());
  EXPECT_EQ(Verify(1, /*digests_kept=*/1),
            (Lines{"2026-12-15 checked", "2026-12-14 R1/a.tp: changed", "2026-12-14 checked",
                   "2026-12-13 R1/a.tp: changed", "2026-12-13 checked"}));
  EXPECT_EQ(Opened(r1 + "/R1/a.tp") + Opened(r2 + "/R1/a.tp"), 2u);
}

// Robots whose Names lead to one folder (a volume that folds letter case)
// share it: a file is not in the record only where none of them lists it.
TEST_F(VerifyTest, RobotsThatShareAFolder) {
  env_.SetFoldsCase(true);
  const std::string run =
      AddRun(15, 1, {Robot("R1", {Listed("a.tp", "A")}), Robot("r1", {Listed("b.tp", "B")})});
  env_.AddFile(run + "/R1/a.tp", "A");
  env_.AddFile(run + "/R1/b.tp", "B");
  env_.AddFile(run + "/R1/c.tp", "C");
  EXPECT_EQ(Verify(), (Lines{"2026-12-15 R1/c.tp: not in record", "2026-12-15 checked"}));
}

// A record that cannot be read, or reads only as far as its head, is told
// and nothing in its run is looked at; a killed run is told first, and its
// files are checked still; a live one is not checked; a run without a
// record is passed over.
TEST_F(VerifyTest, RecordsThatCannotBeReadKilledAndLiveRuns) {
  env_.AddFile("b/2026-12-10T02-30-00_tp/R1/a.tp", "from an earlier version");
  env_.AddFile("b/2026-12-11T02-30-00_tp/vornatch-run.json", "{\"Robots\": [");
  const std::string cut = AddRun(12, 2, {Robot("R1", {Listed("a.tp", "A")})});
  const std::string whole = env_.Files()[cut + "/vornatch-run.json"];
  env_.AddFile(cut + "/vornatch-run.json", whole.substr(0, whole.find("\"Files\"")));
  const std::string killed =
      AddRun(13, 3, {Robot("R1", {Listed("a.tp", "A"), Listed("b.tp", "B")})}, RunState::kRunning);
  env_.AddFile(killed + "/R1/a.tp", "A");
  AddRun(14, 4, {Robot("R1", {Listed("a.tp", "A")})}, RunState::kRunning);
  std::unique_ptr<store::LockFile> live;
  ASSERT_TRUE(env_.OpenLockFile("b/vornatch.lock", true, &live).ok());
  bool got = false;
  ASSERT_TRUE(live->Lock(4, false, &got).ok() && got);
  EXPECT_EQ(Verify(), (Lines{"2026-12-13 /: killed", "2026-12-13 R1/b.tp: missing",
                             "2026-12-13 checked", "2026-12-12 /: record unreadable",
                             "2026-12-12 checked", "2026-12-11 /: record unreadable",
                             "2026-12-11 checked"}));
  EXPECT_EQ(summary_.records, 4u);
  EXPECT_EQ(summary_.checked, 3u);
  EXPECT_EQ(summary_.under_way, 1u);
  EXPECT_EQ(summary_.files, 2u);
  EXPECT_EQ(summary_.runs_with_findings, 3u);
  for (const std::string& call : calls_)
    EXPECT_EQ(call.find("2026-12-12T02-30-00_tp/R1"), std::string::npos) << call;
}

// A record's Names are outside input: a robot's Name that leads out of the
// run folder, and a file name that is no plain name, are looked for nowhere,
// and their files are missing; a folder that cannot be listed, or a file
// that cannot be read, is told with the system's reason.
TEST_F(VerifyTest, NamesThatLeadElsewhereAndFailures) {
  env_.AddFile("b/secret.tp", "S");
  const std::string run = AddRun(15, 1,
                                 {Robot("../..", {Listed("secret.tp", "S")}),
                                  Robot("R1", {Listed("../../secret.tp", "S"), Listed("a.tp", "A")}),
                                  Robot("R2", {Listed("b.tp", "B")})});
  env_.AddFile(run + "/R1/a.tp", "A");
  env_.AddFile(run + "/R2/b.tp", "B");
  env_.Fail(FakeEnv::Op::kRead, base::Status::Error("Input/output error"), "a.tp");
  env_.Fail(FakeEnv::Op::kListFolder, base::Status::Error("Permission denied"), "R2");
  EXPECT_EQ(Verify(), (Lines{"2026-12-15 ../../secret.tp: missing",
                             "2026-12-15 R1/../../secret.tp: missing",
                             "2026-12-15 R1/a.tp: unreadable Input/output error",
                             "2026-12-15 R2/: folder unlisted Permission denied",
                             "2026-12-15 checked"}));
  for (const std::string& call : calls_)
    EXPECT_EQ(call.find("secret"), std::string::npos) << call;
}

}  // namespace
}  // namespace archive
