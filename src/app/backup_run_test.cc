// A backup run against scripted controllers and a disk in memory: the run's
// record (what it says of the run, each robot, each file), a record that
// cannot be written, a controller that lists a file of the record's name,
// and what a power cut leaves of a run.
#include "app/backup_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/kinds.h"
#include "archive/names.h"
#include "archive/record.h"
#include "base/console.h"
#include "base/path.h"
#include "store/sha256.h"
#include "testing/fake_client.h"
#include "testing/fake_clock.h"
#include "testing/fake_env.h"
#include "testing/log_lines.h"
#include "testing/record_checks.h"
#include "testing/stream_capture.h"

namespace app {
namespace {

using archive::RecordFile;
using archive::RobotState;
using archive::RunRecord;
using archive::RunState;
using testing_util::FakeClient;
using testing_util::FakeEnv;
using Strings = std::vector<std::string>;

store::Sha256Digest Sha256Of(const std::string& bytes) {
  store::Sha256 sha;
  sha.Update(bytes);
  return sha.Finish();
}

class BackupRunTest : public ::testing::Test {
 protected:
  struct Ran {
    Outcome outcome;
    std::string out;
    Strings log;
    std::string run;  // the run folder, "backups/<time>_all"
    RunRecord record;
  };

  // Backs up `robots` (kind all); each robot's controller serves `files` of
  // its own, as `script` sets it up.
  Ran Run(const std::vector<Robot>& robots) {
    Project project;
    project.Destination = "backups";
    project.Robots = robots;
    Ran ran;
    {
      testing_util::StreamCapture out(testing_util::Stream::kOutput);
      testing_util::StreamCapture err(testing_util::Stream::kError);
      ran.outcome = BackupWith(
          *env_, project, kKinds[0].filter, "all",
          [this](const Robot& r) {
            auto client = std::make_unique<FakeClient>();
            for (const auto& [name, content] : files_[r.Name]) {
              client->names.push_back(name);
              client->files[name] = {content, {}};
            }
            if (script_) script_(r, *client);
            return client;
          },
          clock_);
      ran.out = out.Text();
      ran.log = testing_util::LogMessages(err.Text());
    }
    for (const std::string& folder : env_->Folders())
      if (folder.rfind("backups/", 0) == 0 && folder.find('/', 8) == std::string::npos)
        ran.run = folder;
    auto all = env_->Files();
    auto record = all.find(ran.run + "/" + archive::kRecordName);
    if (record != all.end()) {
      EXPECT_TRUE(ParseRecord(record->second, &ran.record).ok());
    }
    return ran;
  }

  // The Destination's status file as the run left it ("" for none).
  std::string StatusFile() { return env_->Files()["backups/vornatch-status.json"]; }

  std::unique_ptr<FakeEnv> env_ = std::make_unique<FakeEnv>();
  testing_util::FakeClock clock_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> files_;
  std::function<void(const Robot&, FakeClient&)> script_;
};

TEST_F(BackupRunTest, TheRecordOfACompleteRun) {
  files_["R1"] = {{"a.tp", "A"}, {"b.ls", std::string(100000, 'b')}};
  files_["R2"] = {};
  Ran ran = Run({{"R1", "192.0.2.1"}, {"R2", "192.0.2.2"}});
  EXPECT_EQ(ran.outcome, Outcome::kDone);
  const RunRecord& r = ran.record;
  testing_util::ExpectRunRecordHead(r, "all", RunState::kComplete);
  EXPECT_EQ(r.run, 1u);
  ASSERT_EQ(r.robots.size(), 2u);
  EXPECT_EQ(r.robots[0].name, "R1");
  EXPECT_EQ(r.robots[0].host, "192.0.2.1");
  EXPECT_EQ(r.robots[0].state, RobotState::kComplete);
  EXPECT_EQ(r.robots[0].failures, Strings{});
  EXPECT_EQ(r.robots[0].files,
            (std::vector<RecordFile>{{"a.tp", 1, Sha256Of("A")},
                                     {"b.ls", 100000, Sha256Of(std::string(100000, 'b'))}}));
  EXPECT_EQ(r.robots[1].state, RobotState::kComplete);
  EXPECT_TRUE(r.robots[1].files.empty());
  // The status file says the same, each robot's newest good copy this run.
  const std::string status = StatusFile();
  EXPECT_NE(status.find("\"Folder\": \"" + ran.run.substr(8) + "\",\n      \"Run\": 1,\n"
                        "      \"State\": \"complete\",\n"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("{\"Name\": \"R2\", \"State\": \"complete\", \"LastGood\": "
                        "{\"Folder\": \"" + ran.run.substr(8) + "\""),
            std::string::npos)
      << status;
}

// A robot that failed is "failed" with the texts its log lines gave (the
// reason of a failed listing, not the fixed line); a file it saved before
// is listed; a name listed twice once, with its later copy.
TEST_F(BackupRunTest, TheRecordOfARunWithFailures) {
  files_["Good"] = {{"a.tp", "first"}, {"a.tp", "second"}};
  files_["Bad"] = {{"x.tp", "X"}, {"y.tp", "Y"}};
  files_["Mute"] = {};
  script_ = [](const Robot& r, FakeClient& c) {
    if (r.Name == "Bad") c.files["y.tp"].result = base::Status::Error("426 aborted");
    if (r.Name == "Mute") c.listing = base::Status::Error("550 no files");
  };
  Ran ran = Run({{"Good", "h1"}, {"Bad", "h2"}, {"Mute", "h3"}});
  EXPECT_EQ(ran.outcome, Outcome::kBackupFailures);
  const RunRecord& r = ran.record;
  EXPECT_EQ(r.state, RunState::kFailures);
  ASSERT_EQ(r.robots.size(), 3u);
  EXPECT_EQ(r.robots[0].state, RobotState::kComplete);
  EXPECT_EQ(r.robots[0].files, (std::vector<RecordFile>{{"a.tp", 6, Sha256Of("second")}}));
  EXPECT_EQ(r.robots[1].state, RobotState::kFailed);
  EXPECT_EQ(r.robots[1].failures, Strings{"426 aborted"});
  EXPECT_EQ(r.robots[1].files, (std::vector<RecordFile>{{"x.tp", 1, Sha256Of("X")}}));
  EXPECT_EQ(r.robots[2].state, RobotState::kFailed);
  EXPECT_EQ(r.robots[2].failures, Strings{"550 no files"});
  const std::string status = StatusFile();
  EXPECT_NE(status.find("\"State\": \"failures\",\n"), std::string::npos) << status;
  EXPECT_NE(status.find("{\"Name\": \"Bad\", \"State\": \"failed\", \"LastGood\": null}"),
            std::string::npos)
      << status;
  EXPECT_NE(env_->Files()["backups/vornatch.prom"].find(
                "vornatch_robots_without_recent_good_backup{kind=\"all\"} 2\n"),
            std::string::npos);
}

// A last record that cannot be put in place is told, the robots' files
// stay, and the run ends with failures though every robot is complete; the
// final line still says what the robots did. The first record stays.
TEST_F(BackupRunTest, ALastRecordThatCannotBeWritten) {
  files_["R"] = {{"a.tp", "A"}};
  env_->Fail(FakeEnv::Op::kRenameOver, base::Status::Error("Operation not permitted"),
            "vornatch-run.json", /*skip=*/1);
  Ran ran = Run({{"R", "h"}});
  EXPECT_EQ(ran.outcome, Outcome::kBackupFailures);
  EXPECT_NE(ran.out.find("\nBacked up all robots in "), std::string::npos) << ran.out;
  const std::string told =
      base::JoinPath(ran.run, archive::kRecordName) + ": Operation not permitted";
  EXPECT_EQ(std::count(ran.log.begin(), ran.log.end(), told), 1)
      << ::testing::PrintToString(ran.log);
  EXPECT_EQ(env_->Files()[ran.run + "/R/a.tp"], "A");
  EXPECT_EQ(ran.record.state, RunState::kRunning);
  for (const auto& [path, content] : env_->Files())
    EXPECT_EQ(path.find(".part"), std::string::npos) << path;
}

// Without its first record nothing the run saves could be found again:
// the run downloads nothing, leaves no folder, and ends at once with the
// status of a run that could not begin.
TEST_F(BackupRunTest, AFirstRecordThatCannotBeWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  files_["R"] = {{"a.tp", "A"}};
  env_->Fail(FakeEnv::Op::kAppend, base::Status::Error("File too large"), ".part");
  Project project;
  project.Destination = "backups";
  project.Robots = std::vector<Robot>{{"R", "h"}};
  auto backup = [&] {
    (void)BackupWith(
        *env_, project, kKinds[0].filter, "all",
        [](const Robot&) -> std::unique_ptr<ftp::Client> { std::abort(); }, clock_);
  };
  EXPECT_EXIT(backup(),
      ::testing::ExitedWithCode(2),
      "^panic: " +
          testing_util::Literal(
              archive::RecordPath(base::JoinPath(
                  "backups", archive::RunFolderName(base::LocalTimeOf(clock_.Now()), "all"))) +
              ": File too large") +
          "\n");
}

// However much of what was not flushed a power cut keeps, and whether the
// file system is flushed whole or file by file, the record that says the
// run ended names only files that are whole.
TEST_F(BackupRunTest, WhatAPowerCutLeaves) {
  for (bool whole : {true, false}) {
    for (FakeEnv::Unflushed kept : {FakeEnv::Unflushed::kNothing, FakeEnv::Unflushed::kNames}) {
      SCOPED_TRACE(std::string(whole ? "flushed whole" : "file by file") +
                   (kept == FakeEnv::Unflushed::kNames ? ", names kept" : ""));
      env_ = std::make_unique<FakeEnv>();
      env_->SetFlushesFileSystem(whole);
      files_["R1"] = {{"a.tp", "A"}, {"b.ls", std::string(100000, 'b')}};
      files_["cell/R2"] = {{"c.tp", "C"}};
      Ran ran = Run({{"R1", "h1"}, {"cell/R2", "h2"}});
      ASSERT_EQ(ran.outcome, Outcome::kDone);
      env_->LosePower(kept);
      const auto disk = env_->Files();
      auto record = disk.find(ran.run + "/" + archive::kRecordName);
      ASSERT_NE(record, disk.end());
      RunRecord r;
      ASSERT_TRUE(archive::ParseRecord(record->second, &r).ok());
      EXPECT_EQ(r.state, RunState::kComplete);
      size_t listed = 0;
      for (const archive::RecordRobot& robot : r.robots) {
        for (const RecordFile& f : robot.files) {
          ++listed;
          auto on_disk = disk.find(ran.run + "/" + robot.name + "/" + f.name);
          ASSERT_NE(on_disk, disk.end()) << f.name;
          EXPECT_EQ(on_disk->second.size(), f.size) << f.name;
          EXPECT_EQ(Sha256Of(on_disk->second), f.sha256) << f.name;
        }
      }
      EXPECT_EQ(listed, 3u);
    }
  }
}

// The record is one of the files the run saved: a controller's file of its
// name, where a robot's folder is the run folder itself, fails as any
// download onto a file the run saved does, and the record stays whole.
TEST_F(BackupRunTest, AControllersFileOfTheRecordsName) {
  files_[""] = {{archive::kRecordName, "{\"State\": \"complete\"}"}, {"b.tp", "B"}};
  Ran ran = Run({{"", "h"}});
  EXPECT_EQ(ran.outcome, Outcome::kBackupFailures);
  const std::string refused = std::string(archive::kRecordName) + " not saved: " +
                              base::JoinPath(ran.run, archive::kRecordName) +
                              " already holds this run's record";
  EXPECT_NE(std::find(ran.log.begin(), ran.log.end(), refused), ran.log.end())
      << ::testing::PrintToString(ran.log);
  EXPECT_EQ(ran.record.state, RunState::kFailures);
  ASSERT_EQ(ran.record.robots.size(), 1u);
  EXPECT_EQ(ran.record.robots[0].failures, Strings{refused});
  EXPECT_EQ(ran.record.robots[0].files, (std::vector<RecordFile>{{"b.tp", 1, Sha256Of("B")}}));
}

}  // namespace
}  // namespace app
