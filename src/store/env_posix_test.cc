// The POSIX disk itself: what only a real file system shows (permission
// bits and the file-creation mask, symbolic links, unnamed files and the
// links that name them, renames that refuse a taken name). Faults are shown
// through the fake disk elsewhere.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "store/env.h"
#include "store/whole_file.h"
#include "testing/files.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::WriteFile;

class EnvPosixTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  static mode_t Mode(const std::string& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      names.insert(e.path().filename().string());
    return names;
  }

  Env& env_ = Env::Default();
  testing_util::TempDir dir_;
  mode_t old_umask_ = 022;
};

TEST_F(EnvPosixTest, NewFilesTakeTheirModeLessTheMask) {
  for (mode_t mask : {022, 077, 0, 027}) {
    ::umask(mask);
    std::string p = Path("empty" + std::to_string(mask));
    ASSERT_TRUE(CreateEmptyFile(env_, p).ok());
    EXPECT_EQ(Mode(p), 0666 & ~mask) << mask;
    p = Path("saved" + std::to_string(mask));
    ASSERT_TRUE(ReplaceFile(env_, p, "abc").ok());
    EXPECT_EQ(ReadFile(p), "abc");
    EXPECT_EQ(Mode(p), 0644 & ~mask) << mask;
  }
}

TEST_F(EnvPosixTest, AReplacedFileKeepsItsModeAndItsLink) {
  for (mode_t mode : {0600, 0666, 0640, 0400}) {
    std::string p = Path("old" + std::to_string(mode));
    WriteFile(p, "old content that is longer");
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    ASSERT_TRUE(ReplaceFile(env_, p, "new").ok());
    EXPECT_EQ(ReadFile(p), "new");
    EXPECT_EQ(Mode(p), mode) << mode;
  }
  fs::create_directory(Path("real"));
  WriteFile(Path("real/vornatch.json"), "old");
  ASSERT_EQ(::chmod(Path("real/vornatch.json").c_str(), 0640), 0);
  fs::create_symlink("real/vornatch.json", Path("vornatch.json"));
  ASSERT_TRUE(ReplaceFile(env_, Path("vornatch.json"), "new").ok());
  EXPECT_TRUE(fs::is_symlink(Path("vornatch.json")));
  EXPECT_EQ(ReadFile(Path("real/vornatch.json")), "new");
  EXPECT_EQ(Mode(Path("real/vornatch.json")), 0640u);
  // Nothing but the files themselves is left.
  for (const std::string& n : Names()) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST_F(EnvPosixTest, AFolderInTheFilesPlace) {
  fs::create_directory(Path("vornatch.json"));
  std::string content;
  base::Status st = ReadWholeFile(env_, Path("vornatch.json"), &content);
  EXPECT_EQ(st.text(), "read " + Path("vornatch.json") + ": Is a directory");
  st = ReplaceFile(env_, Path("vornatch.json"), "new");
  EXPECT_EQ(st.text().rfind("rename ", 0), 0u) << st.text();
  EXPECT_EQ(Names(), std::set<std::string>{"vornatch.json"});
  EXPECT_TRUE(ReadWholeFile(env_, Path("no/such"), &content).IsNotFound());
}

// An unnamed file is in no folder until a link names it; a link refuses a
// taken name, and every name leads to the file's identity.
TEST_F(EnvPosixTest, UnnamedFilesAndTheirLinks) {
  std::unique_ptr<WritableFile> file;
  base::Status st = env_.NewUnnamedFile(dir_.Path(), &file);
  if (st.IsNotSupported()) GTEST_SKIP() << "this file system has no unnamed files";
  ASSERT_TRUE(st.ok()) << st.text();
  ASSERT_TRUE(file->Append("whole").ok());
  EXPECT_TRUE(Names().empty());
  WriteFile(Path("taken"), "x");
  EXPECT_TRUE(file->Link(Path("taken")).IsAlreadyExists());
  ASSERT_TRUE(file->Link(Path("a.tp")).ok());
  FileId open_id, named_id;
  ASSERT_TRUE(file->Identity(&open_id).ok());
  ASSERT_TRUE(file->Close().ok());
  ASSERT_TRUE(env_.IdentityAt(Path("a.tp"), &named_id).ok());
  EXPECT_EQ(open_id, named_id);
  EXPECT_EQ(ReadFile(Path("a.tp")), "whole");
  EXPECT_TRUE(env_.IdentityAt(Path("none"), &named_id).IsNotFound());
}

TEST_F(EnvPosixTest, RenameIfFreeRefusesATakenName) {
  WriteFile(Path("from"), "new");
  WriteFile(Path("to"), "old");
  EXPECT_TRUE(env_.RenameIfFree(Path("from"), Path("to"), false).IsAlreadyExists());
  EXPECT_EQ(ReadFile(Path("to")), "old");
  ASSERT_TRUE(env_.RenameIfFree(Path("from"), Path("free"), false).ok());
  EXPECT_EQ(Names(), (std::set<std::string>{"free", "to"}));
  std::unique_ptr<WritableFile> file;
  EXPECT_TRUE(env_.NewFile(Path("to"), 0666, &file).IsAlreadyExists());
}

}  // namespace
}  // namespace store
