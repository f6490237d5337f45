// The Windows disk itself: names Windows reads as devices or drops
// characters of, paths past MAX_PATH, names it forbids, a file held open
// in the way of a rename, and text outside ASCII, through the store as the
// tool uses it. Faults are shown through the fake disk elsewhere.
#include <windows.h>
#undef ReplaceFile  // windows.h names its own so

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/win32.h"
#include "store/env.h"
#include "store/run_files.h"
#include "store/whole_file.h"
#include "testing/files.h"

namespace store {
namespace {

class EnvWin32Test : public ::testing::Test {
 protected:
  // Not ASCII: the path must reach the system as UTF-16 of its UTF-8.
  EnvWin32Test() : folder_(dir_.Path("pr\xC3\xB6ject")) {
    EXPECT_TRUE(env_.MakeFolders(folder_).ok());
  }

  // The names in `dir` as the file system holds them.
  static std::vector<std::wstring> Names(const std::string& dir) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    HANDLE h = ::FindFirstFileW((base::FilePath(dir) + L"\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      std::wstring name = d.cFileName;
      if (name != L"." && name != L"..") out.push_back(name);
    } while (::FindNextFileW(h, &d));
    ::FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string Content(const std::string& path) {
    std::string content;
    if (!ReadWholeFile(env_, path, &content).ok()) return "<missing>";
    return content;
  }

  // A download into `folder`, put in place as the run does.
  base::Status Download(const std::string& folder, const std::string& name,
                        const std::string& content) {
    std::unique_ptr<PendingFile> f;
    if (base::Status st = files_.NewFile(folder, name, &f); !st.ok()) return st;
    if (base::Status st = f->Write(content.data(), content.size()); !st.ok()) return st;
    return files_.Publish(0, *f);
  }

  Env& env_ = Env::Default();
  testing_util::TempDir dir_;
  std::string folder_;
  RunFiles files_{env_, "run", {{"run", "the copy this run saved from R at h"}}};
};

TEST_F(EnvWin32Test, EveryNameIsAPlainFileInTheFolder) {
  // Devices, names the system would trim, and text outside ASCII.
  const char* names[] = {"CON", "AUX.tp", "COM1.ls", "nul", "LPT1",
                         "R\xC3\xB6" "boter \xE2\x82\xAC.mod"};
  std::vector<std::wstring> want;
  for (const char* name : names) {
    base::Status st = Download(folder_, name, std::string("content of ") + name);
    ASSERT_TRUE(st.ok()) << name << ": " << st.text();
    EXPECT_EQ(Content(folder_ + "/" + name), std::string("content of ") + name) << name;
    want.push_back(base::Widen(name));
  }
  // No temporary file stays behind, and nothing went anywhere else.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(folder_), want);
}

TEST_F(EnvWin32Test, PathsPastMaxPath) {
  std::string deep = folder_;
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(50, static_cast<char>('a' + i));
  ASSERT_TRUE(files_.MakeFolders(deep + "/CON").ok());  // a robot named like a device
  EXPECT_TRUE(files_.MakeFolders(deep + "/CON/").ok());  // there already
  std::string name(200, 'n');
  ASSERT_GT(deep.size() + name.size(), size_t{MAX_PATH});
  ASSERT_TRUE(Download(deep, name, "deep").ok());
  EXPECT_EQ(Content(deep + "/" + name), "deep");
  EXPECT_EQ(Names(deep), (std::vector<std::wstring>{L"CON", base::Widen(name)}));
}

TEST_F(EnvWin32Test, ReplacesAnOldCopyOnlyWhenComplete) {
  ASSERT_TRUE(Download(folder_, "a.tp", "old").ok());
  {
    std::unique_ptr<PendingFile> f;
    ASSERT_TRUE(files_.NewFile(folder_, "a.tp", &f).ok());
    ASSERT_TRUE(f->Write("new, cut short", 14).ok());
    // Abandoned: the old copy stays, the temporary file goes.
  }
  EXPECT_EQ(Content(folder_ + "/a.tp"), "old");
  EXPECT_EQ(Names(folder_), std::vector<std::wstring>{L"a.tp"});
  ASSERT_TRUE(Download(folder_, "a.tp", "new").ok());
  EXPECT_EQ(Content(folder_ + "/a.tp"), "new");
}

// The path is written with "\\" throughout, as Windows writes it.
TEST_F(EnvWin32Test, ForbiddenNamesFailNamingTheFinalPath) {
  // ":" never gets here (the download refuses it first).
  EXPECT_FALSE(FileNameProblem("a:b").empty());
  for (const char* name : {"a<b", "a|b", "what?", "star*", "q\"uote"}) {
    base::Status st = Download(folder_, name, "x");
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(st.text().rfind("rename " + base::JoinPath(folder_, name) + ": ", 0), 0u)
        << st.text();
  }
  EXPECT_TRUE(Names(folder_).empty());
  base::Status st = Download(folder_ + "/missing", "f", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.text().rfind("open " + base::JoinPath(folder_ + "/missing", "f") + ": ", 0), 0u)
      << st.text();
  ASSERT_TRUE(CreateEmptyFile(env_, folder_ + "/file").ok());
  st = files_.MakeFolders(folder_ + "/file/sub");
  EXPECT_EQ(st.text().rfind("mkdir " + folder_ + "/file/sub: ", 0), 0u) << st.text();
}

TEST_F(EnvWin32Test, ProjectFileCreateReplaceRead) {
  const std::string path = folder_ + "/vornatch.json";
  std::string content;
  base::Status st = ReadWholeFile(env_, path, &content);
  EXPECT_TRUE(st.IsNotFound()) << st.text();
  EXPECT_EQ(st.text().rfind("open " + path + ": ", 0), 0u) << st.text();

  ASSERT_TRUE(CreateEmptyFile(env_, path).ok());
  st = CreateEmptyFile(env_, path);  // never cuts a file that is there
  EXPECT_TRUE(st.IsAlreadyExists()) << st.text();

  std::string big(200000, 'j');  // more than one read
  for (const std::string& text : {std::string("{\"a\":1}"), big, std::string()}) {
    ASSERT_TRUE(ReplaceFile(env_, path, text).ok());
    EXPECT_EQ(Content(path), text);
    EXPECT_EQ(Names(folder_).size(), 1u);  // no temporary file left beside it
  }
  // Held open without sharing deletion: the rename over it fails, and the
  // old file stays.
  HANDLE h = ::CreateFileW(base::FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  st = ReplaceFile(env_, path, "new");
  ::CloseHandle(h);
  EXPECT_NE(st.text().find(" to " + path + ": "), std::string::npos) << st.text();
  EXPECT_EQ(Content(path), "");
  EXPECT_EQ(Names(folder_).size(), 1u);
}

// A run's folder is its own only if making it fails whatever has the name.
TEST_F(EnvWin32Test, MakeFolderMakesOneFolderOfItsOwn) {
  const std::string run = folder_ + "/run";
  ASSERT_TRUE(env_.MakeFolder(run).ok());
  ASSERT_TRUE(CreateEmptyFile(env_, folder_ + "/file").ok());
  for (const std::string& taken : {run, folder_ + "/file"}) {
    base::Status st = env_.MakeFolder(taken);
    EXPECT_TRUE(st.IsAlreadyExists()) << taken << ": " << st.text();
  }
  EXPECT_TRUE(env_.MakeFolder(folder_ + "/none/run").IsNotFound());  // never its parent
  ASSERT_TRUE(CreateEmptyFile(env_, run + "/a").ok());
  EXPECT_FALSE(env_.RemoveFolder(run).ok());  // not empty
  ASSERT_TRUE(env_.RemoveFile(run + "/a").ok());
  ASSERT_TRUE(env_.RemoveFolder(run).ok());
  EXPECT_EQ(Names(folder_), std::vector<std::wstring>{L"file"});
}

// A folder is no file to read: Windows opens one only to back it up.
TEST_F(EnvWin32Test, OpenFileRefusesAFolder) {
  std::unique_ptr<ReadableFile> file;
  EXPECT_FALSE(env_.OpenFile(folder_, &file).ok());
  EXPECT_EQ(file, nullptr);
}

// Two LockFiles of one process are two holders, each lock one byte of its
// own.
TEST_F(EnvWin32Test, TwoLockFilesOfOneProcessAreTwoHolders) {
  const std::string path = folder_ + "/lock";
  std::unique_ptr<LockFile> a, b, asker;
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/false, &asker).IsNotFound());
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/true, &a).ok());
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/true, &b).ok());
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/false, &asker).ok());
  bool got = false, held = false;
  ASSERT_TRUE(a->Lock(7, /*wait=*/false, &got).ok());
  EXPECT_TRUE(got);
  ASSERT_TRUE(b->Lock(7, /*wait=*/false, &got).ok());
  EXPECT_FALSE(got);
  ASSERT_TRUE(asker->HeldElsewhere(7, &held).ok());
  EXPECT_TRUE(held);
  // The holder's own lock is not another's, and is its still.
  ASSERT_TRUE(a->HeldElsewhere(7, &held).ok());
  EXPECT_FALSE(held);
  ASSERT_TRUE(a->Lock(7, /*wait=*/false, &got).ok());
  EXPECT_TRUE(got);
  ASSERT_TRUE(b->Lock(8, /*wait=*/false, &got).ok());
  EXPECT_TRUE(got);
  ASSERT_TRUE(a->Unlock(7).ok());
  ASSERT_TRUE(asker->HeldElsewhere(7, &held).ok());
  EXPECT_FALSE(held);
  ASSERT_TRUE(b->Lock(7, /*wait=*/false, &got).ok());
  EXPECT_TRUE(got);
  // Closed, a holder's locks are free.
  b.reset();
  ASSERT_TRUE(a->Lock(8, /*wait=*/false, &got).ok());
  EXPECT_TRUE(got);
}

}  // namespace
}  // namespace store
