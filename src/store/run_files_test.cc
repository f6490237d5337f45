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
using Unflushed = FakeEnv::Unflushed;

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

// A run's own file (its record) in the run folder, which is also the folder
// of robot 0's downloads, on every way the fake keeps files: with or
// without unnamed files, flushed whole or each file itself.
struct Keeping {
  bool unnamed;
  bool flushes_file_system;
};

std::string KeepingName(const ::testing::TestParamInfo<Keeping>& p) {
  return std::string(p.param.unnamed ? "Unnamed" : "NamedOnly") +
         (p.param.flushes_file_system ? "FlushedWhole" : "FlushedEach");
}

constexpr char kRecord[] = "vornatch-run.json";

// Robot R's folder, in the platform's form.
std::string RFolder() { return base::JoinPath("run", "R"); }

// A disk and a run on it: robot 0 downloads into the run folder itself,
// robot 1 into run/R.
struct ARun {
  explicit ARun(const Keeping& keeping) {
    env.SetUnnamedFiles(keeping.unnamed);
    env.SetFlushesFileSystem(keeping.flushes_file_system);
    env.AddFolder("run");
    files = std::make_unique<RunFiles>(
        env, "run",
        std::vector<SavedFiles::Owner>{{"run", "the copy this run saved from A at h"},
                                       {RFolder(), "the copy this run saved from R at h"}});
  }

  base::Status Save(size_t robot, const std::string& folder, const std::string& name,
                    const std::string& content) {
    std::unique_ptr<PendingFile> file;
    if (base::Status st = files->NewFile(folder, name, &file); !st.ok()) return st;
    if (base::Status st = file->Write(content.data(), content.size()); !st.ok()) return st;
    return files->Publish(robot, *file);
  }

  // The record, given in `pieces`.
  base::Status SaveRecord(const std::vector<std::string>& pieces) {
    size_t next = 0;
    return files->SaveRunFile(kRecord, "this run's record", [&]() -> std::string_view {
      return next < pieces.size() ? std::string_view(pieces[next++]) : std::string_view();
    });
  }

  FakeEnv env;
  std::unique_ptr<RunFiles> files;
};

class RunFileTest : public ::testing::TestWithParam<Keeping> {};

// Whole, in place of whatever had the name, and held there: a download of
// that name is refused, also once the record is replaced.
TEST_P(RunFileTest, TheRecordReplacesWhateverIsThereAndIsHeld) {
  ARun run(GetParam());
  const std::string refused = std::string(kRecord) + " not saved: " +
                              base::JoinPath("run", kRecord) +
                              " already holds this run's record";
  run.env.AddFile("run/vornatch-run.json", "left by a killed run");
  ASSERT_TRUE(run.SaveRecord({"{\"state\":", "\"running\"", "}"}).ok());
  EXPECT_EQ(run.env.Files(), (Files{{"run/vornatch-run.json", "{\"state\":\"running\"}"}}));

  base::Status st = run.Save(0, "run", kRecord, "the robot's");
  EXPECT_TRUE(st.IsAlreadyExists()) << st.text();
  EXPECT_EQ(st.text(), refused);
  ASSERT_TRUE(run.SaveRecord({"{\"state\":\"done\"}"}).ok());
  st = run.Save(0, "run", kRecord, "the robot's");
  EXPECT_TRUE(st.IsAlreadyExists()) << st.text();
  EXPECT_EQ(st.text(), refused);
  // Held in the run folder only: robot R's folder has a name of its own.
  ASSERT_TRUE(run.files->MakeFolders(RFolder()).ok());
  st = run.Save(1, RFolder(), kRecord, "R's");
  EXPECT_TRUE(st.ok()) << st.text();
  EXPECT_EQ(run.env.Files(), (Files{{"run/vornatch-run.json", "{\"state\":\"done\"}"},
                                    {"run/R/vornatch-run.json", "R's"}}));
  EXPECT_EQ(run.env.OpenHandles(), 0);
}

// A failed save leaves the record before it, still held, and no temporary
// file; its failure is the system's, code and all.
// A file the run saved for a robot (whose folder is the run folder) where
// the record is to go, its first record having failed: the record does not
// replace it, and the robot's file stays its own.
TEST_P(RunFileTest, TheRecordNeverReplacesARobotsFile) {
  ARun run(GetParam());
  run.env.Fail(Op::kNewFile, base::Status::Error("Permission denied"));
  ASSERT_FALSE(run.SaveRecord({"first"}).ok());
  ASSERT_TRUE(run.Save(0, "run", kRecord, "the robot's").ok());
  base::Status st = run.SaveRecord({"{}"});
  EXPECT_TRUE(st.IsAlreadyExists()) << st.text();
  EXPECT_EQ(run.env.Files(), (Files{{"run/vornatch-run.json", "the robot's"}}));
  EXPECT_EQ(run.files->FilesOf(0).size(), 1u);
}

TEST_P(RunFileTest, AFailedSaveLeavesTheRecordBeforeIt) {
  const std::vector<std::pair<Op, base::Status>> faults = {
      {Op::kNewFile, base::Status::Error("Permission denied")},
      {Op::kAppend, base::Status::Error(FakeEnv::kNoSpace)},
      {Op::kSync, base::Status::Error("Input/output error")},
      {Op::kIdentity, base::Status::Error("Input/output error")},
      {Op::kClose, base::Status::Error("Input/output error")},
      {Op::kRenameOver, base::Status::NotFound(FakeEnv::kNoSuchFile)},
  };
  for (const auto& [op, failure] : faults) {
    ARun run(GetParam());
    ASSERT_TRUE(run.SaveRecord({"old"}).ok());
    run.env.Fail(op, failure);
    base::Status st = run.SaveRecord({"new, ", "in two pieces"});
    EXPECT_EQ(st.code(), failure.code()) << OpName(op);
    EXPECT_EQ(st.text(), failure.text()) << OpName(op);
    EXPECT_EQ(run.env.Files(), (Files{{"run/vornatch-run.json", "old"}})) << OpName(op);
    EXPECT_EQ(run.env.OpenHandles(), 0) << OpName(op);
    EXPECT_TRUE(run.Save(0, "run", kRecord, "the robot's").IsAlreadyExists()) << OpName(op);
  }
  // A clash with another temporary file's name is no failure.
  ARun run(GetParam());
  run.env.Fail(Op::kNewFile, base::Status::AlreadyExists(FakeEnv::kFileExists));
  ASSERT_TRUE(run.SaveRecord({"whole"}).ok());
  EXPECT_EQ(run.env.Files(), (Files{{"run/vornatch-run.json", "whole"}}));
}

// After Flush, the downloads and the record outlive a power cut, whatever
// it keeps of what was not flushed; before it, only where each file was
// flushed itself. A file written and never flushed beside them is lost, so
// the fake does drop what it should.
TEST_P(RunFileTest, APowerCutAfterFlushLosesNothing) {
  const bool each_flushed = !GetParam().flushes_file_system;
  for (bool flushed : {true, false}) {
    for (Unflushed unflushed : {Unflushed::kNothing, Unflushed::kNames}) {
      const std::string what = std::string(flushed ? "flushed" : "not flushed") +
                               (unflushed == Unflushed::kNothing ? ", names lost" : ", names kept");
      ARun run(GetParam());
      const std::string sub = InR("sub");
      ASSERT_TRUE(run.files->MakeFolders(sub).ok());
      ASSERT_TRUE(run.Save(1, sub, "a.tp", "robot R's a").ok());
      ASSERT_TRUE(run.Save(0, "run", "b.tp", "robot A's b").ok());
      ASSERT_TRUE(run.SaveRecord({"{\"state\":\"done\"}"}).ok());
      if (flushed) {
        ASSERT_TRUE(run.files->Flush().ok());
      }
      std::unique_ptr<store::WritableFile> raw;
      ASSERT_TRUE(run.env.NewFile("run/raw", 0644, &raw).ok());
      ASSERT_TRUE(raw->Append("never flushed").ok());
      ASSERT_TRUE(raw->Close().ok());

      run.env.LosePower(unflushed);
      Files after = run.env.Files();
      EXPECT_EQ(after["run/vornatch-run.json"], "{\"state\":\"done\"}") << what;
      EXPECT_EQ(after["run/raw"], "") << what;
      after.erase("run/raw");
      if (flushed || each_flushed) {
        EXPECT_EQ(after, (Files{{"run/vornatch-run.json", "{\"state\":\"done\"}"},
                                {"run/R/sub/a.tp", "robot R's a"},
                                {"run/b.tp", "robot A's b"}}))
            << what;
      } else {
        EXPECT_EQ(after["run/R/sub/a.tp"], "") << what;
        EXPECT_EQ(after["run/b.tp"], "") << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Keepings, RunFileTest,
                         ::testing::Values(Keeping{true, true}, Keeping{false, true},
                                           Keeping{true, false}, Keeping{false, false}),
                         KeepingName);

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

// What TemporaryName makes, and nothing else: a file of a controller's
// that only looks like one is never taken for the tool's own.
TEST(TemporaryNameTest, OnlyTheToolsOwnForm) {
  for (int i = 0; i < 8; ++i) {
    const std::string made = TemporaryName();
    EXPECT_TRUE(IsTemporaryName(made)) << made;
  }
  EXPECT_NE(TemporaryName(), TemporaryName());
  const std::string hex = "0123456789abcdef";
  EXPECT_TRUE(IsTemporaryName(".vornatch-" + hex + ".part"));
  const std::vector<std::string> near_misses = {
      ".vornatch-" + hex.substr(1) + ".part",
      ".vornatch-" + hex + "0.part",
      ".vornatch-0123456789ABCDEF.part",
      ".vornatch-0123456789abcdeg.part",
      ".vornatch-0123456789abcde .part",
      "vornatch-" + hex + ".part",
      ".Vornatch-" + hex + ".part",
      ".vornatch_" + hex + ".part",
      ".vornatch-" + hex + ".Part",
      ".vornatch-" + hex + ".parts",
      ".vornatch-" + hex + ".tmp",
      ".vornatch-" + hex,
      "R/.vornatch-" + hex + ".part",
      "",
  };
  for (const std::string& name : near_misses)
    EXPECT_FALSE(IsTemporaryName(name)) << name;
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
