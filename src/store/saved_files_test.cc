// The rule by which a run puts files in place, on every kind of file system
// it meets: with or without unnamed files, folding letter case or not, and
// able to refuse a taken name in one step or not.
#include "store/saved_files.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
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
    std::unique_ptr<PendingFile> file;
    if (base::Status st = files_.NewFile("run/R", name, &file); !st.ok()) return st;
    if (base::Status st = file->Write(content.data(), content.size()); !st.ok()) return st;
    return files_.Publish(robot, *file);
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

INSTANTIATE_TEST_SUITE_P(Disks, SavedFilesTest,
                         ::testing::Values(Disk{true, false, true}, Disk{false, false, true},
                                           Disk{true, true, true}, Disk{false, true, true},
                                           Disk{false, false, false},
                                           Disk{false, true, false}),
                         Name);

}  // namespace
}  // namespace store
