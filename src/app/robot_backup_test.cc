// One robot's backup against a scripted conversation and a disk in memory:
// which failures end the robot, what is logged and printed, what is sent to
// the controller, what is saved, and what counts as complete.
#include "app/robot_backup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/kinds.h"
#include "base/path.h"
#include "testing/fake_client.h"
#include "testing/fake_env.h"
#include "testing/log_lines.h"
#include "testing/stream_capture.h"

namespace app {
namespace {

using base::Status;
using testing_util::FakeClient;
using testing_util::FakeEnv;
using Files = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

struct Ran {
  RobotResult result;
  std::string out;   // standard output
  Strings log;       // the log's messages
};

class RobotBackupTest : public ::testing::Test {
 protected:
  RobotBackupTest() { env_.AddFolder("run"); }

  // Backs up robot R at h with `filter` against `controller_`.
  Ran Run(Filter filter = kKinds[0].filter, const Robot& robot = {"R", "h"}) {
    testing_util::StreamCapture out(testing_util::Stream::kOutput);
    testing_util::StreamCapture err(testing_util::Stream::kError);
    Ran ran;
    ran.result = BackupRobot(robot, filter, "run", controller_, files_, 0, EarlierCopies());
    ran.out = out.Text();
    ran.log = testing_util::LogMessages(err.Text());
    return ran;
  }
  void Serve(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, content] : files) {
      controller_.names.push_back(name);
      controller_.files[name] = {content, {}};
    }
  }

  FakeEnv env_;
  store::RunFiles files_{env_, "run", {{"run/R", "the copy this run saved from R at h"}}};
  FakeClient controller_;
};

TEST_F(RobotBackupTest, ACompleteBackup) {
  Serve({{"a.tp", "A"}, {"b.ls", "B"}, {"c.tp", "C"}});
  Ran ran = Run(kKinds[1].filter);  // tp
  EXPECT_TRUE(ran.result.complete);
  EXPECT_EQ(ran.result.failures, Strings{});
  EXPECT_EQ(ran.out, "Backing up R at h\n");
  ASSERT_EQ(ran.log.size(), 3u);
  EXPECT_EQ(ran.log[0], "R: Downloading a.tp");
  EXPECT_EQ(ran.log[1], "R: Downloading c.tp");
  EXPECT_EQ(ran.log[2].rfind("Finished backing up R in ", 0), 0u);
  EXPECT_EQ(controller_.sent, (Strings{"CONNECT", "NLST", "TYPE I", "RETR a.tp", "RETR c.tp",
                                       "QUIT"}));
  EXPECT_EQ(env_.Files(), (Files{{"run/R/a.tp", "A"}, {"run/R/c.tp", "C"}}));
}

// Failed downloads are listed after the last one, and the others are still
// fetched; the robot's backup is not complete.
TEST_F(RobotBackupTest, FailedDownloadsAmongGoodOnes) {
  Serve({{"a.tp", "A"}, {"b.tp", "cut"}, {"c.tp", "C"}});
  controller_.files["b.tp"].result = Status::Error("426 Transfer aborted.");
  controller_.names.push_back("gone.tp");  // listed, then 550
  env_.Fail(FakeEnv::Op::kAppend, Status::Error(FakeEnv::kNoSpace), "", 2);  // on c.tp
  Ran ran = Run();
  EXPECT_FALSE(ran.result.complete);
  const Strings failures = {"426 Transfer aborted.",
                            "write " + base::JoinPath("run/R", "c.tp") +
                                ": No space left on device",
                            "550 gone.tp: No such file."};
  EXPECT_EQ(ran.result.failures, failures);
  ASSERT_EQ(ran.log.size(), 9u);
  EXPECT_EQ(ran.log[4], "There were 3 errors.");
  EXPECT_EQ(Strings(ran.log.begin() + 5, ran.log.begin() + 8), failures);
  EXPECT_EQ(ran.log[8].rfind("Finished backing up R in ", 0), 0u);
  EXPECT_EQ(controller_.sent.back(), "QUIT");
  EXPECT_EQ(env_.Files(), (Files{{"run/R/a.tp", "A"}}));
}

// Each failure that ends the robot's backup: one line naming the robot and
// why, no finished line, no QUIT once the conversation has ended (and none
// before it began), and what was saved before stays.
TEST_F(RobotBackupTest, FailuresThatEndTheRobot) {
  const Status lost = Status::ConnectionLost("EOF");
  const Status stalled = Status::Stalled("read: no answer for 5m0s");
  struct Case {
    const char* what;
    std::function<void(FakeClient&)> script;
    Strings log;  // before the line that ends it
    std::string ends_with;
    Strings sent;
    Files saved = {};
  };
  const std::vector<Case> cases = {
      {"connecting fails",
       [](FakeClient& c) { c.connect = Status::Error("dial h:21: Connection refused"); }, {},
       "dial h:21: Connection refused", {"CONNECT"}},
      {"the listing fails", [](FakeClient& c) { c.listing = Status::Error("550 No files"); },
       {"error getting list of files"}, "550 No files", {"CONNECT", "NLST", "QUIT"}},
      {"the listing ends the conversation", [&](FakeClient& c) { c.listing = lost; },
       {"error getting list of files"}, "EOF", {"CONNECT", "NLST"}},
      {"TYPE is refused", [](FakeClient& c) { c.type = Status::Error("500 no"); }, {},
       "500 no", {"CONNECT", "NLST", "TYPE I", "QUIT"}},
      {"a download stalls, with a failure before it",
       [&](FakeClient& c) {
         c.files["b.tp"].result = Status::Error("426 aborted");
         c.files["c.tp"].result = stalled;
       },
       {"R: Downloading a.tp", "R: Downloading b.tp", "R: Downloading c.tp",
        "There were 1 errors.", "426 aborted"},
       "read: no answer for 5m0s",
       {"CONNECT", "NLST", "TYPE I", "RETR a.tp", "RETR b.tp", "RETR c.tp"},
       {{"run/R/a.tp", "A"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv env;
    env.AddFolder("run");
    store::RunFiles files(env, "run", {{"run/R", "R's"}});
    controller_ = FakeClient();
    Serve({{"a.tp", "A"}, {"b.tp", "B"}, {"c.tp", "C"}, {"d.tp", "D"}});
    c.script(controller_);
    testing_util::StreamCapture err(testing_util::Stream::kError);
    RobotResult result =
        BackupRobot({"R", "h"}, kKinds[0].filter, "run", controller_, files, 0, EarlierCopies());
    Strings log = testing_util::LogMessages(err.Text());
    EXPECT_FALSE(result.complete);
    Strings want = c.log;
    want.push_back("R: " + c.ends_with);
    EXPECT_EQ(log, want);
    EXPECT_EQ(result.failures.back(), c.ends_with);
    EXPECT_EQ(controller_.sent, c.sent);
    EXPECT_EQ(env.Files(), c.saved);
    EXPECT_EQ(env.OpenHandles(), 0);
  }
}

// A QUIT refused after a complete backup is told but leaves it complete.
TEST_F(RobotBackupTest, RefusedQuitAfterACompleteBackup) {
  Serve({{"a.tp", "A"}});
  controller_.quit = Status::Error("500 not now");
  Ran ran = Run();
  EXPECT_TRUE(ran.result.complete);
  EXPECT_EQ(ran.result.failures, Strings{});
  EXPECT_EQ(ran.log.back(), "R: 500 not now");
}

// Names that are no file of their own are never fetched: an empty one is
// passed over; one that could not be a plain file here fails its robot's
// backup, told like every failed download, with nothing sent for it; one
// that starts with "-" is skipped, told in its place, and fails nothing;
// nothing reaches the terminal raw.
TEST_F(RobotBackupTest, NamesThatAreNotFetched) {
  Serve({{"", ""}, {"-rf.tp", "D"}, {"../up.tp", "U"}, {"a\x1b[2Jb", "E"}, {"-\x1b", "F"},
         {"ok.tp", "K"}});
  Ran ran = Run();
  EXPECT_EQ(controller_.sent, (Strings{"CONNECT", "NLST", "TYPE I", "RETR a\x1b[2Jb",
                                       "RETR ok.tp", "QUIT"}));
  EXPECT_FALSE(ran.result.complete);
  const Strings failures = {"refusing to download \"../up.tp\": not a plain file name"};
  EXPECT_EQ(ran.result.failures, failures);
  EXPECT_EQ(ran.result.skipped, (Strings{"-rf.tp", "-\x1b"}));
  EXPECT_EQ(ran.result.unstorable, Strings{});
  ASSERT_EQ(ran.log.size(), 9u);
  EXPECT_EQ(ran.log[0], "R: Downloading ");
  EXPECT_EQ(ran.log[1], "R: Skipping -rf.tp: a name that starts with \"-\" is never sent");
  EXPECT_EQ(ran.log[2], "R: Downloading ../up.tp");
  EXPECT_EQ(ran.log[3], "R: Downloading a\\x1b[2Jb");
  EXPECT_EQ(ran.log[4], "R: Skipping -\\x1b: a name that starts with \"-\" is never sent");
  EXPECT_EQ(ran.log[6], "There were 1 errors.");
  EXPECT_EQ(ran.log[7], failures[0]);
  EXPECT_EQ(env_.Files(), (Files{{"run/R/a\x1b[2Jb", "E"}, {"run/R/ok.tp", "K"}}));

  // Skipped names alone leave a backup complete.
  controller_ = FakeClient();
  Serve({{"-a.tp", "D"}, {"b.tp", "B"}});
  ran = Run();
  EXPECT_TRUE(ran.result.complete);
  EXPECT_EQ(ran.result.skipped, Strings{"-a.tp"});
}

// Where Windows programs drop a "." or " " at the end of a name, a listed
// name or a robot Name so made is refused before anything is made or sent
// for it.
TEST_F(RobotBackupTest, NamesWindowsProgramsCannotOpen) {
  if (!base::NativePaths().drops_trailing_dots) GTEST_SKIP() << "Windows only";
  Serve({{"trailing.", "T"}, {"space ", "S"}, {"good.tp", "G"}});
  Ran ran = Run();
  const std::string why = "Windows programs cannot open a name that ends in \".\" or \" \"";
  EXPECT_EQ(ran.result.failures, (Strings{"refusing to download \"trailing.\": " + why,
                                          "refusing to download \"space \": " + why}));
  EXPECT_EQ(ran.result.unstorable, (Strings{"trailing.", "space "}));
  EXPECT_EQ(env_.Files(), (Files{{"run/R/good.tp", "G"}}));

  controller_ = FakeClient();
  ran = Run(kKinds[0].filter, {"R1.", "h"});
  EXPECT_EQ(ran.log, Strings{"R1.: the robot's folder could not be opened by Windows "
                             "programs (no part of a Name may end in \".\" or \" \")"});
  EXPECT_TRUE(controller_.sent.empty());
  EXPECT_EQ(env_.Folders(), (Strings{"run", "run/R"}));
}

// Where the file system folds letter case, a name whose other case this
// robot saved cannot be stored beside it: a failure, and one this platform
// is the cause of.
TEST_F(RobotBackupTest, TheOtherLetterCaseOfANameItSaved) {
  env_.SetFoldsCase(true);
  Serve({{"JOB1.TP", "first"}, {"JOB1.tp", "second"}, {"b.tp", "B"}});
  Ran ran = Run();
  EXPECT_FALSE(ran.result.complete);
  ASSERT_EQ(ran.result.failures.size(), 1u);
  EXPECT_EQ(ran.result.failures[0].rfind("JOB1.tp not saved: ", 0), 0u) << ran.result.failures[0];
  EXPECT_EQ(ran.result.unstorable, Strings{"JOB1.tp"});
  EXPECT_EQ(env_.Files(), (Files{{"run/R/JOB1.TP", "first"}, {"run/R/b.tp", "B"}}));
}

// A Name that would put the robot's folder outside the run folder fails
// before anything is made or sent; a folder that cannot be made fails too.
TEST_F(RobotBackupTest, ARobotFolderOutsideTheRunOrNotMade) {
  Serve({{"a.tp", "A"}});
  Ran ran = Run(kKinds[0].filter, {"../R", "h"});
  EXPECT_FALSE(ran.result.complete);
  EXPECT_EQ(ran.log, Strings{"../R: the robot's folder would not be inside the run folder "
                             "(a Name must not be absolute or hold a \"..\" part)"});
  EXPECT_TRUE(controller_.sent.empty());
  EXPECT_EQ(env_.Folders(), Strings{"run"});

  env_.AddFile("run/F", "a file in the way");
  ran = Run(kKinds[0].filter, {"F", "h"});
  const std::string mkdir = "mkdir " + base::JoinPath("run", "F") + ": File exists";
  EXPECT_EQ(ran.log, Strings{"F: " + mkdir});
  EXPECT_EQ(ran.result.failures, Strings{mkdir});
  EXPECT_TRUE(controller_.sent.empty());
}

}  // namespace
}  // namespace app
