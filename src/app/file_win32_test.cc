// The project file's whole-file operations on Windows (file_test.cc checks
// the POSIX modes, owners and links).
#include "app/file.h"
#include "app/fs.h"

#include <windows.h>
#undef ReplaceFile  // windows.h names its own so

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "base/win32.h"

namespace app {
namespace {

class FileWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    DWORD n = ::GetTempPathW(MAX_PATH, tmp);
    ASSERT_GT(n, 0u);
    // Not ASCII: the path must reach the system as UTF-16 of its UTF-8.
    dir_ = base::Narrow(std::wstring_view(tmp, n)) +
           fmt::format("pr\xC3\xB6ject-{}-{}", ::GetCurrentProcessId(), ::GetTickCount64());
    ASSERT_TRUE(::CreateDirectoryW(base::Widen(dir_).c_str(), nullptr));
  }
  void TearDown() override { RemoveTree(base::FilePath(dir_)); }
  static void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW d;
    HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = d.cFileName, path = dir + L"\\" + name;
        if (name != L"." && name != L".." && !::DeleteFileW(path.c_str())) RemoveTree(path);
      } while (::FindNextFileW(h, &d));
      ::FindClose(h);
    }
    ::RemoveDirectoryW(dir.c_str());
  }
  int Entries() {
    WIN32_FIND_DATAW d;
    HANDLE h = ::FindFirstFileW((base::Widen(dir_) + L"\\*").c_str(), &d);
    int n = 0;
    if (h == INVALID_HANDLE_VALUE) return 0;
    do n += d.cFileName[0] != L'.';
    while (::FindNextFileW(h, &d));
    ::FindClose(h);
    return n;
  }

  std::string dir_;
};

TEST_F(FileWin32Test, CreateReplaceRead) {
  const std::string path = dir_ + "/vornatch.json";
  std::string content;
  bool missing = false;
  base::Status st = ReadWholeFile(path, &content, &missing);
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(missing);
  EXPECT_EQ(st.text().rfind("open " + path + ": ", 0), 0u) << st.text();

  ASSERT_TRUE(CreateEmptyFile(path).ok());
  st = CreateEmptyFile(path);  // never cuts a file that is there
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.text().rfind("create " + path + ": ", 0), 0u) << st.text();

  std::string big(200000, 'j');  // more than one read
  for (const std::string& text : {std::string("{\"a\":1}"), big, std::string()}) {
    st = ReplaceFile(path, text);
    ASSERT_TRUE(st.ok()) << st.text();
    ASSERT_TRUE(ReadWholeFile(path, &content, &missing).ok());
    EXPECT_EQ(content, text);
    EXPECT_EQ(Entries(), 1);  // no temporary file left beside it
  }
}

TEST_F(FileWin32Test, ReplaceFailureLeavesTheOldFile) {
  const std::string path = dir_ + "/vornatch.json";
  ASSERT_TRUE(ReplaceFile(path, "old").ok());
  // Held open without sharing deletion: the rename over it fails.
  HANDLE h = ::CreateFileW(base::FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  base::Status st = ReplaceFile(path, "new");
  ::CloseHandle(h);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.text().find(" to " + path + ": "), std::string::npos) << st.text();
  std::string content;
  bool missing;
  ASSERT_TRUE(ReadWholeFile(path, &content, &missing).ok());
  EXPECT_EQ(content, "old");
  EXPECT_EQ(Entries(), 1);
}

TEST_F(FileWin32Test, MakeFoldersTakesEveryNameAsAFolder) {
  // A robot named like a device, under a destination past MAX_PATH.
  std::string deep = dir_;
  for (int i = 0; i < 5; ++i) deep += "/" + std::string(50, static_cast<char>('a' + i));
  for (const std::string& path : {deep + "/2024_all/CON", deep + "/2024_all/R\xC3\xB6" "bot"}) {
    base::Status st = MakeFolders(path);
    ASSERT_TRUE(st.ok()) << st.text();
    EXPECT_TRUE(MakeFolders(path + "/").ok());  // there already
    DWORD attributes = ::GetFileAttributesW(base::FilePath(path).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  ASSERT_TRUE(CreateEmptyFile(dir_ + "/file").ok());
  base::Status st = MakeFolders(dir_ + "/file/sub");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.text().rfind("mkdir " + dir_ + "/file/sub: ", 0), 0u) << st.text();
  st = MakeFolders(dir_ + "/file");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.text().rfind("mkdir " + dir_ + "/file: ", 0), 0u) << st.text();
}

}  // namespace
}  // namespace app
