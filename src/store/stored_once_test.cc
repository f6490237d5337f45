// An unchanged file stored once, on a disk in memory: as a link to its
// earlier copy, or a clone where the file system has them, and as a full
// copy in every case where neither can be had or the earlier copy is not
// what its record says.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/path.h"
#include "store/run_files.h"
#include "store/sha256.h"
#include "testing/fake_env.h"

namespace store {
namespace {

using testing_util::FakeEnv;

Sha256Digest DigestOf(const std::string& bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return sha.Finish();
}

class StoredOnceTest : public ::testing::Test {
 protected:
  StoredOnceTest() {
    env_.AddFile("old/R/a.tp", "program");
    env_.AddFolder("run/R");
  }

  // The earlier copy of "a.tp", as its record lists it.
  RunFiles::Earlier Earlier(const std::string& content = "program") const {
    return {"old/R/a.tp", content.size(), DigestOf(content), /*written=*/100};
  }
  // A download of `content` for owner `owner` as `name`, put in place with
  // `earlier`.
  base::Status Save(RunFiles& files, const std::string& content,
                    const RunFiles::Earlier* earlier, size_t owner = 0,
                    const std::string& name = "a.tp") {
    std::unique_ptr<PendingFile> file;
    if (base::Status st = files.NewFile("run/R", name, &file); !st.ok()) return st;
    if (base::Status st = file->Write(content.data(), content.size()); !st.ok()) return st;
    return files.Publish(owner, *file, earlier);
  }
  FileId IdOf(const std::string& path) {
    FileId id;
    EXPECT_TRUE(env_.IdentityAt(path, &id).ok()) << path;
    return id;
  }

  FakeEnv env_;
  RunFiles files_{env_, "run", {{"run/R", "R's"}, {"run/R", "R's twin's"}}};
};

// The same name, size and digest: a further name of the earlier file, the
// downloaded bytes dropped; what the run lists of it is as downloaded.
TEST_F(StoredOnceTest, AnUnchangedFileIsALinkToItsEarlierCopy) {
  const RunFiles::Earlier earlier = Earlier();
  ASSERT_TRUE(Save(files_, "program", &earlier).ok());
  EXPECT_EQ(env_.Files()["run/R/a.tp"], "program");
  EXPECT_EQ(IdOf("run/R/a.tp"), IdOf("old/R/a.tp"));
  EXPECT_EQ(env_.NamesOf("old/R/a.tp"), 2u);
  ASSERT_EQ(files_.FilesOf(0).size(), 1u);
  EXPECT_EQ(files_.FilesOf(0)[0].sha256, DigestOf("program"));
  EXPECT_TRUE(files_.LinkFailure().ok());
  for (const auto& [path, content] : env_.Files())
    EXPECT_EQ(path.find(".part"), std::string::npos) << path;
}

// Where the file system shares blocks, a clone: a file of its own, with the
// earlier one's content.
TEST_F(StoredOnceTest, AClonedFileIsAFileOfItsOwn) {
  env_.SetClones(true);
  const RunFiles::Earlier earlier = Earlier();
  ASSERT_TRUE(Save(files_, "program", &earlier).ok());
  EXPECT_EQ(env_.Files()["run/R/a.tp"], "program");
  EXPECT_NE(IdOf("run/R/a.tp"), IdOf("old/R/a.tp"));
  EXPECT_EQ(env_.NamesOf("old/R/a.tp"), 1u);
}

// The file as downloaded, whole, where the earlier copy is not the same or
// is not what its record says, and where no link can be had; only the last
// is a failure to tell (once, whatever the number of files).
TEST_F(StoredOnceTest, AFullCopyWhereNoLinkWillDo) {
  struct Case {
    const char* what;
    std::function<void(FakeEnv&)> setup;
    std::string content;
    RunFiles::Earlier earlier;
    bool told;
  };
  const std::vector<Case> cases = {
      {"another content", [](FakeEnv&) {}, "changed", Earlier(), false},
      {"another size", [](FakeEnv&) {}, "program!", Earlier(), false},
      {"the earlier copy is gone",
       [](FakeEnv& env) { (void)env.RemoveFile("old/R/a.tp"); }, "program", Earlier(), false},
      {"the earlier copy was changed since its record",
       [](FakeEnv& env) { env.SetModified("old/R/a.tp", 101); }, "program", Earlier(), false},
      {"the earlier copy is not of its record's size",
       [](FakeEnv& env) { env.AddFile("old/R/a.tp", "progra"); }, "program", Earlier(), false},
      {"no hard links here", [](FakeEnv& env) { env.SetHardLinks(false); }, "program", Earlier(),
       true},
      {"the earlier copy has its most links",
       [](FakeEnv& env) { env.SetHardLinks(true, 1); }, "program", Earlier(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv env;
    env.AddFile("old/R/a.tp", "program");
    env.AddFolder("run/R");
    c.setup(env);
    RunFiles files(env, "run", {{"run/R", "R's"}});
    std::unique_ptr<PendingFile> file;
    ASSERT_TRUE(files.NewFile("run/R", "a.tp", &file).ok());
    ASSERT_TRUE(file->Write(c.content.data(), c.content.size()).ok());
    ASSERT_TRUE(files.Publish(0, *file, &c.earlier).ok());
    // A second file, to show the failure is told once.
    ASSERT_TRUE(files.NewFile("run/R", "b.tp", &file).ok());
    ASSERT_TRUE(file->Write("program", 7).ok());
    ASSERT_TRUE(files.Publish(0, *file, &c.earlier).ok());
    EXPECT_EQ(env.Files()["run/R/a.tp"], c.content);
    FileId a, old;
    ASSERT_TRUE(env.IdentityAt("run/R/a.tp", &a).ok());
    if (env.IdentityAt("old/R/a.tp", &old).ok()) {
      EXPECT_NE(a, old);
    }
    EXPECT_EQ(!files.LinkFailure().ok(), c.told) << files.LinkFailure().text();
    if (c.told) {
      EXPECT_EQ(files.LinkFailure().text().rfind("link old/R/a.tp ", 0), 0u);
    }
  }
}

// Robots of one folder with the same earlier copy: a link would share its
// identity with the other robot's, and read as that robot's file, so the
// second keeps its bytes, and is refused as any download onto another
// robot's file is.
TEST_F(StoredOnceTest, ALinkIsNeverTakenForAnotherRobotsFile) {
  const RunFiles::Earlier earlier = Earlier();
  ASSERT_TRUE(Save(files_, "program", &earlier, 0).ok());
  base::Status st = Save(files_, "program", &earlier, 1);
  EXPECT_TRUE(st.IsAlreadyExists()) << st.text();
  EXPECT_EQ(st.text(), "a.tp not saved: " + base::JoinPath("run/R", "a.tp") +
                           " already holds R's");
  EXPECT_EQ(env_.NamesOf("old/R/a.tp"), 2u);
  EXPECT_TRUE(files_.FilesOf(1).empty());
}

}  // namespace
}  // namespace store
