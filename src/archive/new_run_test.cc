// A new run's place in its Destination, on a disk in memory with a clock of
// the test's: its number, its folder whatever the clock does, its lock, the
// Destination's lock, and records that outlive a power cut.
#include "archive/new_run.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "base/path.h"
#include "testing/fake_clock.h"
#include "testing/fake_env.h"

namespace archive {
namespace {

using testing_util::FakeClock;
using testing_util::FakeEnv;

constexpr std::time_t kAt = 1797298200;  // 2026-12-15 01:30:00 UTC

class NewRunTest : public ::testing::Test {
 protected:
  NewRunTest() {
    // Local time is what the test sets (POSIX: TZ); UTC keeps names plain.
#ifndef _WIN32
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
#endif
  }
  ~NewRunTest() override {
#ifndef _WIN32
    ::unsetenv("TZ");
    ::tzset();
#endif
  }

  std::unique_ptr<NewRun> Begin(const std::string& kind = "tp") {
    std::unique_ptr<NewRun> run;
    base::Status st = NewRun::Begin(env_, "b", kind, "Vornatch 1.0.0", clock_, &run);
    EXPECT_TRUE(st.ok()) << st.text();
    return run;
  }
  // Writes `run`'s record in `state` with one robot R that saved `files`.
  base::Status Record(NewRun& run, store::RunFiles& files, RunState state) {
    return run.WriteRecord(files, state, 1, [&](size_t, RecordRobot* r) {
      r->name = "R";
      r->state = RobotState::kComplete;
      for (store::SavedFiles::Saved& f : files.FilesOf(0))
        r->files.push_back({f.name, f.size, f.sha256});
    });
  }
  void AddRecord(const std::string& folder, uint64_t number, RunState state) {
    RunRecord r;
    r.kind = folder.substr(folder.find('_') + 1);
    r.run = number;
    r.state = state;
    env_.AddFile("b/" + folder + "/vornatch-run.json", EncodeRecord(r));
  }

  FakeEnv env_;
  FakeClock clock_{kAt};
};

// One more than the highest of any kind; a number whose lock a live run
// holds (it has no record yet) is passed over.
TEST_F(NewRunTest, NumbersFollowTheHighestOfAnyKind) {
  AddRecord("2026-12-01T00-00-00_tp", 3, RunState::kComplete);
  AddRecord("2026-11-01T00-00-00_all", 9, RunState::kFailures);
  AddRecord("2026-12-02T00-00-00_tp", 0, RunState::kComplete);
  env_.AddFile("b/2026-12-03T00-00-00_tp/vornatch-run.json", "damaged");
  EXPECT_EQ(Begin()->number(), 10u);
  std::unique_ptr<store::LockFile> other;
  ASSERT_TRUE(env_.OpenLockFile("b/vornatch.lock", true, &other).ok());
  bool got = false;
  ASSERT_TRUE(other->Lock(10, false, &got).ok() && got);
  ASSERT_TRUE(other->Lock(11, false, &got).ok() && got);
  std::unique_ptr<NewRun> run = Begin("vr");
  EXPECT_EQ(run->number(), 12u);
  EXPECT_EQ(run->name(), "2026-12-15T01-30-00_vr");

  FakeEnv empty;
  std::unique_ptr<NewRun> first;
  ASSERT_TRUE(NewRun::Begin(empty, "plant/b", "tp", "t", clock_, &first).ok());
  EXPECT_EQ(first->number(), 1u);
  EXPECT_EQ(first->folder(), base::JoinPath("plant/b", "2026-12-15T01-30-00_tp"));
}

// A taken name waits for the clock's next second: a run of the same second,
// anything else of that name, the hour repeated when the clock goes back.
TEST_F(NewRunTest, ARunNeverSharesItsFolder) {
  std::unique_ptr<NewRun> a = Begin(), b = Begin();
  EXPECT_EQ(a->name(), "2026-12-15T01-30-00_tp");
  EXPECT_EQ(b->name(), "2026-12-15T01-30-01_tp");
  EXPECT_EQ(b->started(), kAt + 1);
  env_.AddFile("b/2026-12-15T01-30-02_tp", "a file");
  EXPECT_EQ(Begin()->name(), "2026-12-15T01-30-03_tp");
  clock_.Set(kAt);  // put back
  EXPECT_EQ(Begin()->name(), "2026-12-15T01-30-04_tp");
  EXPECT_EQ(clock_.waits(), 1 + 2 + 4);
  std::vector<std::string> folders = env_.Folders();
  EXPECT_EQ(folders.size(), 5u);  // "b" and one each
}

// The run's lock is held from its beginning until it is gone; the
// Destination's is given back once its folder is made.
TEST_F(NewRunTest, TheRunsLockIsHeldWhileItLives) {
  std::unique_ptr<NewRun> run = Begin();
  std::unique_ptr<store::LockFile> other;
  ASSERT_TRUE(env_.OpenLockFile("b/vornatch.lock", false, &other).ok());
  bool held = false;
  ASSERT_TRUE(other->HeldElsewhere(run->number(), &held).ok());
  EXPECT_TRUE(held);
  ASSERT_TRUE(other->HeldElsewhere(kDestinationLock, &held).ok());
  EXPECT_FALSE(held);
  const uint64_t number = run->number();
  run.reset();
  ASSERT_TRUE(other->HeldElsewhere(number, &held).ok());
  EXPECT_FALSE(held);
}

// While another holds the Destination's lock (a run taking its number, a
// removal of old runs), a run waits before it makes anything.
TEST_F(NewRunTest, ARunWaitsForTheDestinationsLock) {
  env_.AddFolder("b");
  std::unique_ptr<store::LockFile> other;
  ASSERT_TRUE(env_.OpenLockFile("b/vornatch.lock", true, &other).ok());
  bool got = false;
  ASSERT_TRUE(other->Lock(kDestinationLock, false, &got).ok() && got);
  std::unique_ptr<NewRun> run;
  base::Status st;
  std::thread begin([&] { st = NewRun::Begin(env_, "b", "tp", "t", clock_, &run); });
  auto waiting = [&] {
    for (const std::string& call : env_.Calls())
      if (call == "Lock b/vornatch.lock@0") return true;
    return false;
  };
  while (!waiting()) std::this_thread::yield();
  for (const std::string& call : env_.Calls()) EXPECT_NE(call.rfind("MakeFolder ", 0), 0u) << call;
  ASSERT_TRUE(other->Unlock(kDestinationLock).ok());
  begin.join();
  ASSERT_TRUE(st.ok()) << st.text();
  EXPECT_EQ(run->number(), 1u);
}

TEST_F(NewRunTest, WhatStopsARunFromBeginning) {
  std::unique_ptr<NewRun> run;
  env_.AddFile("blocker", "a file, not a folder");
  base::Status st = NewRun::Begin(env_, "blocker", "tp", "t", clock_, &run);
  EXPECT_EQ(st.text(),
            "mkdir " + base::JoinPath("blocker", "2026-12-15T01-30-00_tp") + ": Not a directory");
  env_.Fail(FakeEnv::Op::kOpenLockFile, base::Status::Error("Permission denied"));
  st = NewRun::Begin(env_, "b", "tp", "t", clock_, &run);
  EXPECT_EQ(st.text(), "lock " + base::JoinPath("b", "vornatch.lock") + ": Permission denied");
  env_.Fail(FakeEnv::Op::kMakeFolder, base::Status::Error("Permission denied"));
  st = NewRun::Begin(env_, "b", "tp", "t", clock_, &run);
  EXPECT_EQ(st.text(),
            "mkdir " + base::JoinPath("b", "2026-12-15T01-30-00_tp") + ": Permission denied");
  EXPECT_FALSE(run);
}

// The temporary files that killed runs of the kind left behind go when the
// next run of the kind begins; a live run's, and other kinds', stay.
TEST_F(NewRunTest, KilledRunsOfTheKindAreCleared) {
  AddRecord("2026-12-01T00-00-00_tp", 1, RunState::kRunning);
  AddRecord("2026-12-01T00-00-00_vr", 2, RunState::kRunning);
  AddRecord("2026-12-02T00-00-00_tp", 3, RunState::kRunning);
  const std::string temp = "/.vornatch-0123456789abcdef.part";
  for (const char* run : {"2026-12-01T00-00-00_tp", "2026-12-01T00-00-00_vr",
                          "2026-12-02T00-00-00_tp"})
    env_.AddFile("b/" + std::string(run) + temp, "x");
  std::unique_ptr<store::LockFile> live;
  bool got = false;
  ASSERT_TRUE(env_.OpenLockFile("b/vornatch.lock", true, &live).ok());
  ASSERT_TRUE(live->Lock(3, false, &got).ok() && got);
  Begin();
  const auto files = env_.Files();
  EXPECT_EQ(files.count("b/2026-12-01T00-00-00_tp" + temp), 0u);
  EXPECT_EQ(files.count("b/2026-12-01T00-00-00_vr" + temp), 1u);
  EXPECT_EQ(files.count("b/2026-12-02T00-00-00_tp" + temp), 1u);
}

// Whatever a power cut keeps of what was not flushed, a record that says
// the run ended names only files that are whole; the same where the file
// system cannot be flushed whole, and each file is flushed itself.
TEST_F(NewRunTest, ARecordNeverOutlivesItsFiles) {
  for (bool whole : {true, false}) {
    for (FakeEnv::Unflushed kept : {FakeEnv::Unflushed::kNothing, FakeEnv::Unflushed::kNames}) {
      SCOPED_TRACE(std::string(whole ? "flushed whole" : "file by file") +
                   (kept == FakeEnv::Unflushed::kNames ? ", names kept" : ""));
      FakeEnv env;
      env.SetFlushesFileSystem(whole);
      std::unique_ptr<NewRun> run;
      ASSERT_TRUE(NewRun::Begin(env, "b", "tp", "t", clock_, &run).ok());
      {
        store::RunFiles files(env, run->folder(), {{base::JoinPath(run->folder(), "R"), "R's"}});
        ASSERT_TRUE(files.MakeFolders(base::JoinPath(run->folder(), "R")).ok());
        ASSERT_TRUE(Record(*run, files, RunState::kRunning).ok());
        for (const char* name : {"a.tp", "b.tp"}) {
          std::unique_ptr<store::PendingFile> file;
          ASSERT_TRUE(files.NewFile(base::JoinPath(run->folder(), "R"), name, &file).ok());
          ASSERT_TRUE(file->Write("program", 7).ok());
          ASSERT_TRUE(files.Publish(0, *file).ok());
        }
        ASSERT_TRUE(Record(*run, files, RunState::kComplete).ok());
      }
      run.reset();
      env.LosePower(kept);
      const auto disk = env.Files();
      auto record = disk.find("b/2026-12-15T01-30-00_tp/vornatch-run.json");
      ASSERT_NE(record, disk.end());
      RunRecord got;
      ASSERT_TRUE(ParseRecord(record->second, &got).ok()) << record->second;
      EXPECT_EQ(got.state, RunState::kComplete);
      ASSERT_EQ(got.robots.size(), 1u);
      ASSERT_EQ(got.robots[0].files.size(), 2u);
      for (const RecordFile& f : got.robots[0].files)
        EXPECT_EQ(disk.at("b/2026-12-15T01-30-00_tp/R/" + f.name), "program") << f.name;
    }
  }
}

}  // namespace
}  // namespace archive
