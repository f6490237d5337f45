// The rule by which a run puts files in place, on every kind of file system
// it meets: with or without unnamed files, folding letter case or not, and
// able to refuse a taken name in one step or not.
#include "store/saved_files.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path.h"
#include "store/run_files.h"
#include "store/sha256.h"
#include "testing/fake_env.h"

namespace store {
namespace {

using testing_util::FakeEnv;
using Files = std::map<std::string, std::string>;

Sha256Digest DigestOf(std::string_view bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return sha.Finish();
}

struct Disk {
  bool unnamed;
  bool folds_case;
  bool refuses_taken;
};

std::string Name(const ::testing::TestParamInfo<Disk>& p) {
  return std::string(p.param.unnamed ? "Unnamed" : "NamedOnly") +
         (p.param.folds_case ? "FoldingCase" : "") +
         (p.param.refuses_taken ? "" : "CannotRefuse");
}

class SavedFilesTest : public ::testing::TestWithParam<Disk> {
 protected:
  SavedFilesTest() {
    env_.SetUnnamedFiles(GetParam().unnamed);
    env_.SetFoldsCase(GetParam().folds_case);
    env_.SetRefusesTakenNames(GetParam().refuses_taken);
    env_.AddFolder("run/R");
  }

  // A download of robot `robot` of `name`, holding `content`, put in place.
  base::Status Save(size_t robot, const std::string& name, const std::string& content) {
    return SaveIn(files_, "run/R", robot, name, content);
  }
  static base::Status SaveIn(RunFiles& files, const std::string& folder, size_t robot,
                             const std::string& name, const std::string& content) {
    std::unique_ptr<PendingFile> file;
    if (base::Status st = files.NewFile(folder, name, &file); !st.ok()) return st;
    if (base::Status st = file->Write(content.data(), content.size()); !st.ok()) return st;
    return files.Publish(robot, *file);
  }

  FakeEnv env_;
  // Robots 0 and 1 share the folder, as robots of one Name do.
  RunFiles files_{env_, "run",
                  {{base::JoinPath("run", "R"), "the copy this run saved from R at 192.0.2.1"},
                   {base::JoinPath("run", "R"), "the copy this run saved from R at 192.0.2.2"}}};
};

TEST_P(SavedFilesTest, NeverReplacesAFileTheRunSavedForAnotherRobotOrName) {
  const bool folds = GetParam().folds_case;
  const std::string refused_a =
      "a.tp not saved: " + base::JoinPath(base::JoinPath("run", "R"), "a.tp") +
      " already holds the copy this run saved from R at 192.0.2.1";

  // A file from before the run (an earlier run of the same second).
  env_.AddFile("run/R/old.tp", "earlier run");
  EXPECT_TRUE(Save(1, "old.tp", "replaced").ok());

  ASSERT_TRUE(Save(0, "a.tp", "first").ok());
  EXPECT_EQ(Save(1, "a.tp", "other robot").text(), refused_a);
  // Listed twice by robot 0: its second copy replaces its first, and still
  // counts as robot 0's.
  EXPECT_TRUE(Save(0, "a.tp", "again").ok());
  EXPECT_EQ(Save(1, "a.tp", "other robot").text(), refused_a);

  ASSERT_TRUE(Save(0, "JOB1.TP", "upper").ok());
  base::Status st = Save(0, "JOB1.tp", "lower");
  Files want = {{"run/R/old.tp", "replaced"}, {"run/R/a.tp", "again"},
                {"run/R/JOB1.TP", "upper"}};
  if (folds) {
    EXPECT_EQ(st.text(), "JOB1.tp not saved: " +
                             base::JoinPath(base::JoinPath("run", "R"), "JOB1.TP") +
                             " already holds the copy this run saved from R at 192.0.2.1");
  } else {
    EXPECT_TRUE(st.ok()) << st.text();
    want["run/R/JOB1.tp"] = "lower";
  }
  // Nothing else: no temporary file stays behind, and nothing is open.
  EXPECT_EQ(env_.Files(), want);
  EXPECT_EQ(env_.OpenHandles(), 0);

  // What each robot saved and stands, in order: a name saved again keeps
  // its first place, with its last copy.
  std::vector<SavedFiles::Saved> robot0 = {{"a.tp", 5, DigestOf("again")},
                                           {"JOB1.TP", 5, DigestOf("upper")}};
  if (!folds) robot0.push_back({"JOB1.tp", 5, DigestOf("lower")});
  EXPECT_EQ(files_.FilesOf(0), robot0);
  EXPECT_EQ(files_.FilesOf(1),
            (std::vector<SavedFiles::Saved>{{"old.tp", 8, DigestOf("replaced")}}));
}

// A name that looks free when the run checks whose file holds it (someone
// removed the file meanwhile) is taken only as a free name, in the step that
// refuses a taken one; taken again by then, it is looked at again, and a
// file from outside the run is replaced.
TEST_P(SavedFilesTest, ANameFreedMeanwhileIsTakenOnlyIfStillFree) {
  if (!GetParam().refuses_taken) GTEST_SKIP() << "every placing is under the lock there";
  env_.AddFile("run/R/gone.tp", "outsider");
  env_.Fail(FakeEnv::Op::kIdentityAt, base::Status::NotFound(FakeEnv::kNoSuchFile),
            "gone.tp");
  EXPECT_TRUE(Save(0, "gone.tp", "mine").ok());
  EXPECT_EQ(env_.Files(), (Files{{"run/R/gone.tp", "mine"}}));
  int looks = 0;
  for (const std::string& call : env_.Calls()) looks += call == "IdentityAt run/R/gone.tp";
  EXPECT_EQ(looks, 2);
}

// What a caller tells apart by the code alone: a name another robot's file
// or the run's own holds (AlreadyExists), and one the same robot's file
// holds under another letter case (NotSupported: this file system cannot
// keep both names).
TEST_P(SavedFilesTest, RefusalsAreToldApartByTheirCodes) {
  using Code = base::Status::Code;
  constexpr Code kOk = Code::kOk, kTaken = Code::kAlreadyExists, kOneName = Code::kNotSupported;
  bool given = false;
  auto record = [&] { return std::string_view(std::exchange(given, true) ? "" : "{}"); };
  ASSERT_TRUE(files_.SaveRunFile("rec.json", "this run's record", record).ok());
  struct Case {
    const char* what;
    size_t robot;
    const char* folder;
    const char* name;
    Code folding, telling_case;
  };
  const std::vector<Case> cases = {
      {"a new name", 0, "run/R", "a.tp", kOk, kOk},
      {"another robot's name", 1, "run/R", "a.tp", kTaken, kTaken},
      {"its own name again", 0, "run/R", "a.tp", kOk, kOk},
      {"a new name", 0, "run/R", "JOB1.TP", kOk, kOk},
      {"another robot's name in another case", 1, "run/R", "job1.tp", kTaken, kOk},
      {"its own name in another case", 0, "run/R", "Job1.Tp", kOneName, kOk},
      {"the record's name", 0, "run", "rec.json", kTaken, kTaken},
      {"the record's name in another case", 1, "run", "REC.JSON", kTaken, kOk},
  };
  for (const Case& c : cases) {
    base::Status st = SaveIn(files_, c.folder, c.robot, c.name, c.what);
    EXPECT_EQ(st.code(), GetParam().folds_case ? c.folding : c.telling_case)
        << c.what << ": " << st.text();
  }
}

// Every other failure of Publish is a plain one, whatever code the call
// that failed gave: a caller must never take it for a refusal.
TEST_P(SavedFilesTest, OtherFailuresCarryNeitherCode) {
  using Op = FakeEnv::Op;
  struct Case {
    const char* what;
    Op op;
    base::Status failure;
    bool outsider;  // a file from outside the run has the name
  };
  const std::vector<Case> cases = {
      {"the rename over it", Op::kRenameOver, base::Status::AlreadyExists(FakeEnv::kFileExists),
       true},
      {"the rename over it", Op::kRenameOver, base::Status::NotSupported(FakeEnv::kNotSupported),
       true},
      {"looking at the file there", Op::kIdentityAt,
       base::Status::AlreadyExists(FakeEnv::kFileExists), true},
      {"looking at the file there", Op::kIdentityAt,
       base::Status::NotSupported(FakeEnv::kNotSupported), true},
      {"telling the download", Op::kIdentity, base::Status::AlreadyExists(FakeEnv::kFileExists),
       false},
      {"telling the download", Op::kIdentity, base::Status::NotSupported(FakeEnv::kNotSupported),
       false},
      {"closing the download", Op::kClose, base::Status::AlreadyExists(FakeEnv::kFileExists),
       false},
      {"linking the download", Op::kLink, base::Status::NotSupported(FakeEnv::kNotSupported),
       false},
  };
  for (const Case& c : cases) {
    // Only an unnamed file is linked into place.
    if (c.op == Op::kLink && !GetParam().unnamed) continue;
    FakeEnv env;
    env.SetUnnamedFiles(GetParam().unnamed);
    env.SetFoldsCase(GetParam().folds_case);
    env.SetRefusesTakenNames(GetParam().refuses_taken);
    env.AddFolder("run/R");
    if (c.outsider) env.AddFile("run/R/a.tp", "outsider");
    RunFiles files(env, "run", {{base::JoinPath("run", "R"), "R's"}});
    env.Fail(c.op, c.failure);
    base::Status st = SaveIn(files, "run/R", 0, "a.tp", "mine");
    const std::string what = std::string(c.what) + ": " + c.failure.text();
    EXPECT_FALSE(st.ok()) << what;
    EXPECT_FALSE(st.IsAlreadyExists() || st.IsNotSupported()) << what << ": " << st.text();
    EXPECT_TRUE(st.text().ends_with(": " + c.failure.text())) << what << ": " << st.text();
    const Files left = c.outsider ? Files{{"run/R/a.tp", "outsider"}} : Files{};
    EXPECT_EQ(env.Files(), left) << what;
    EXPECT_EQ(env.OpenHandles(), 0) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, SavedFilesTest,
                         ::testing::Values(Disk{true, false, true}, Disk{false, false, true},
                                           Disk{true, true, true}, Disk{false, true, true},
                                           Disk{false, false, false},
                                           Disk{false, true, false}),
                         Name);

}  // namespace
}  // namespace store
