// A run's files on a disk that fails on demand: every download is put in
// place whole or not at all, whichever way the file system keeps it until
// then, and an interruption leaves no temporary file.
#include "store/run_files.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/path.h"
#include "testing/fake_env.h"

namespace store {
namespace {

using testing_util::FakeEnv;
using Files = std::map<std::string, std::string>;
using Op = FakeEnv::Op;

// The path of `name` in robot R's folder as the tool writes it (failure
// texts give it so; the fake disk's listing always has "/").
std::string InR(const std::string& name) { return base::JoinPath("run/R", name); }

// The two ways a download is kept until it is complete: an unnamed file
// where the file system has them, else a named temporary file.
class RunFilesTest : public ::testing::TestWithParam<bool> {
 protected:
  RunFilesTest() {
    env_.SetUnnamedFiles(GetParam());
    env_.AddFolder("run/R");
  }

  // Writes `content` to a new file of robot 0 named `name`, and puts it in
  // place.
  base::Status Save(const std::string& name, const std::string& content) {
    std::unique_ptr<PendingFile> file;
    if (base::Status st = files_.NewFile("run/R", name, &file); !st.ok()) return st;
    if (base::Status st = file->Write(content.data(), content.size()); !st.ok()) return st;
    return files_.Publish(0, *file);
  }

  FakeEnv env_;
  RunFiles files_{env_, "run", {{"run/R", "the copy this run saved from R at h"}}};
};

TEST_P(RunFilesTest, AFileTakesItsNameOnlyWhenComplete) {
  std::unique_ptr<PendingFile> file;
  ASSERT_TRUE(files_.NewFile("run/R", "a.tp", &file).ok());
  EXPECT_EQ(file->path(), InR("a.tp"));
  ASSERT_TRUE(file->Write("whole", 5).ok());
  // Nothing under its name while it is written; a named temporary file at
  // most, which is no listed name.
  Files during = env_.Files();
  EXPECT_EQ(during.count("run/R/a.tp"), 0u);
  EXPECT_EQ(during.size(), GetParam() ? 0u : 1u);
  ASSERT_TRUE(files_.Publish(0, *file).ok());
  EXPECT_EQ(env_.Files(), (Files{{"run/R/a.tp", "whole"}}));
  EXPECT_EQ(env_.OpenHandles(), 0);
}

TEST_P(RunFilesTest, ReplacesAFileFromBeforeTheRun) {
  env_.AddFile("run/R/a.tp", "earlier run");
  ASSERT_TRUE(Save("a.tp", "new").ok());
  EXPECT_EQ(env_.Files(), (Files{{"run/R/a.tp", "new"}}));
}

// Each fault fails that file alone, with a text naming the operation and
// the final path, leaves nothing of the new file and the old one as it was,
// and no handle open.
TEST_P(RunFilesTest, AFaultLeavesTheOldFileWholeAndNothingElse) {
  const bool unnamed = GetParam();
  struct Case {
    const char* what;
    Op op;
    std::string text;
    bool only_named;    // the call is made only where files are named
    bool only_unnamed;  // only where they are unnamed
  };
  const std::string a = InR("a.tp");
  const std::vector<Case> cases = {
      {"the file cannot be made", unnamed ? Op::kNewUnnamedFile : Op::kNewFile,
       "open " + a + ": Permission denied", false, false},
      {"a write fails", Op::kAppend, "write " + a + ": Input/output error", false, false},
      {"the file cannot be told", Op::kIdentity, "stat " + a + ": Input/output error", false,
       false},
      {"the close fails", Op::kClose, "close " + a + ": Input/output error", false, false},
      {"the link that names it is refused", Op::kLink,
       "link " + a + ": Operation not permitted", false, true},
      {"the rename fails", Op::kRenameOver, "rename " + a + ": Input/output error", false,
       false},
  };
  for (const Case& c : cases) {
    if ((c.only_named && unnamed) || (c.only_unnamed && !unnamed)) continue;
    FakeEnv env;
    env.SetUnnamedFiles(unnamed);
    env.AddFile("run/R/a.tp", "old");
    RunFiles files(env, "run", {{"run/R", "R's"}});
    std::string reason = c.text;
    reason = reason.substr(reason.rfind(": ") + 2);
    env.Fail(c.op, base::Status::Error(reason));
    std::unique_ptr<PendingFile> file;
    base::Status st = files.NewFile("run/R", "a.tp", &file);
    if (st.ok()) st = file->Write("new", 3);
    if (st.ok()) st = files.Publish(0, *file);
    file.reset();
    EXPECT_EQ(st.text(), c.text) << c.what;
    EXPECT_EQ(env.Files(), (Files{{"run/R/a.tp", "old"}})) << c.what;
    EXPECT_EQ(env.OpenHandles(), 0) << c.what;
  }
}

TEST_P(RunFilesTest, AFullDiskFailsTheFileThatDoesNotFit) {
  env_.SetSpace(10);
  ASSERT_TRUE(Save("small.tp", "12345").ok());
  base::Status st = Save("big.tp", "1234567890");
  EXPECT_EQ(st.text(), "write " + InR("big.tp") + ": No space left on device");
  // And the room it took is free again for the next.
  EXPECT_TRUE(Save("next.tp", "abc").ok());
  EXPECT_EQ(env_.Files(), (Files{{"run/R/next.tp", "abc"}, {"run/R/small.tp", "12345"}}));
}

// An interruption removes the temporary files of the files in flight and
// refuses every later one; files in place stay.
TEST_P(RunFilesTest, CancelRemovesTheFilesInFlight) {
  ASSERT_TRUE(Save("done.tp", "whole").ok());
  std::unique_ptr<PendingFile> open;
  ASSERT_TRUE(files_.NewFile("run/R", "open.tp", &open).ok());
  ASSERT_TRUE(open->Write("part", 4).ok());
  files_.Cancel();
  EXPECT_EQ(env_.Files(), (Files{{"run/R/done.tp", "whole"}}));
  std::unique_ptr<PendingFile> later;
  base::Status st = files_.NewFile("run/R", "later.tp", &later);
  if (!GetParam()) {
    EXPECT_TRUE(st.IsCancelled()) << st.text();
  } else {
    // An unnamed file goes with the process, and is never on the list; it
    // can only be put in place whole, or over a name by way of a temporary
    // name, which is refused.
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(later->Write("x", 1).ok());
    env_.AddFile("run/R/later.tp", "there");
    EXPECT_TRUE(files_.Publish(0, *later).IsCancelled());
  }
  EXPECT_EQ(env_.Files().count("run/R/open.tp"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, RunFilesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Unnamed" : "NamedOnly";
                         });

// A file system that refuses unnamed files is asked once: every later file
// is a named temporary file at once.
TEST(RunFilesFallbackTest, AFileSystemWithoutUnnamedFilesIsAskedOnce) {
  FakeEnv env;
  env.SetUnnamedFiles(false);
  env.AddFolder("run");
  RunFiles files(env, "run", {{"run", "R's"}});
  for (const char* name : {"a", "b", "c"}) {
    std::unique_ptr<PendingFile> file;
    ASSERT_TRUE(files.NewFile("run", name, &file).ok());
    ASSERT_TRUE(files.Publish(0, *file).ok());
  }
  int asked = 0;
  for (const std::string& call : env.Calls()) asked += call.starts_with("NewUnnamedFile");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(env.Files().size(), 3u);
}

TEST(RunFilesFallbackTest, MakeFoldersNamesThePath) {
  FakeEnv env;
  env.AddFile("run", "a file in the way");
  RunFiles files(env, "", {});
  EXPECT_EQ(files.MakeFolders("run/R").text(), "mkdir run/R: Not a directory");  // as given
  EXPECT_TRUE(files.MakeFolders("other/R").ok());
}

TEST(FileNameProblemTest, NamesThatCannotBeAFileHere) {
  const std::string plain = "not a plain file name";
  const std::string dots = "Windows programs cannot open a name that ends in \".\" or \" \"";
  struct Case {
    std::string name, posix, windows;
  };
  const std::vector<Case> cases = {
      {"a.tp", "", ""},
      {"-a.tp", "", ""},
      {"a b", "", ""},
      {"..a", "", ""},
      {"CON", "", ""},
      {"x:y", "", plain},
      {"a..", "", dots},
      {"trailing.", "", dots},
      {"space ", "", dots},
      {".", plain, plain},
      {"..", plain, plain},
      {"a/b", plain, plain},
      {"a\\b", plain, plain},
      {"a\rb", plain, plain},
      {"a\nb", plain, plain},
      {std::string("a\0b", 3), plain, plain},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNameProblem(c.name, base::kPosixPaths), c.posix) << c.name;
    EXPECT_EQ(FileNameProblem(c.name, base::kWindowsPaths), c.windows) << c.name;
  }
}

}  // namespace
}  // namespace store
