// Downloads' local files on Windows: the names Windows reads as devices or
// drops characters of, paths past MAX_PATH and names it forbids.
#include "ftp/local_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/win32.h"

namespace ftp {
namespace {

class LocalFileWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    DWORD n = ::GetTempPathW(MAX_PATH, tmp);
    ASSERT_GT(n, 0u);
    folder_ = base::Narrow(std::wstring_view(tmp, n)) +
              fmt::format("lf-{}-{}", ::GetCurrentProcessId(), ::GetTickCount64());
    ASSERT_TRUE(::CreateDirectoryW(base::FilePath(folder_).c_str(), nullptr));
  }
  void TearDown() override { RemoveTree(base::FilePath(folder_)); }

  static void RemoveTree(const std::wstring& dir) {
    for (const std::wstring& name : Names(dir)) {
      std::wstring path = dir + L"\\" + name;
      if (!::DeleteFileW(path.c_str())) RemoveTree(path);
    }
    ::RemoveDirectoryW(dir.c_str());
  }

  // The names in `dir` as the file system holds them.
  static std::vector<std::wstring> Names(const std::wstring& dir) {
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
      std::wstring name = d.cFileName;
      if (name != L"." && name != L"..") out.push_back(name);
    } while (::FindNextFileW(h, &d));
    ::FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string Content(const std::string& path) {
    HANDLE h = ::CreateFileW(base::FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out(1 << 16, '\0');
    DWORD n = 0;
    ::ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
    ::CloseHandle(h);
    out.resize(n);
    return out;
  }

  base::Status Download(const std::string& folder, const std::string& name,
                        const std::string& content) {
    LocalFile f;
    if (base::Status st = f.CreateTemporary(folder, name); !st.ok()) return st;
    if (base::Status st = f.Write(content.data(), content.size()); !st.ok()) return st;
    return f.Publish();
  }

  std::string folder_;  // UTF-8, removed with all it holds
};

TEST_F(LocalFileWin32Test, EveryNameIsAPlainFileInTheFolder) {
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
  EXPECT_EQ(Names(base::FilePath(folder_)), want);
}

TEST_F(LocalFileWin32Test, PathsPastMaxPath) {
  std::string deep = folder_;
  for (int i = 0; i < 6; ++i) {
    deep += "/" + std::string(50, static_cast<char>('a' + i));
    ASSERT_TRUE(::CreateDirectoryW(base::FilePath(deep).c_str(), nullptr));
  }
  std::string name(200, 'n');
  ASSERT_GT(deep.size() + name.size(), size_t{MAX_PATH});
  ASSERT_TRUE(Download(deep, name, "deep").ok());
  EXPECT_EQ(Content(deep + "/" + name), "deep");
  EXPECT_EQ(Names(base::FilePath(deep)), std::vector<std::wstring>{base::Widen(name)});
}

TEST_F(LocalFileWin32Test, ReplacesAnOldCopyOnlyWhenComplete) {
  ASSERT_TRUE(Download(folder_, "a.tp", "old").ok());
  {
    LocalFile f;
    ASSERT_TRUE(f.CreateTemporary(folder_, "a.tp").ok());
    ASSERT_TRUE(f.Write("new, cut short", 14).ok());
    // Abandoned: the old copy stays, the temporary file goes.
  }
  EXPECT_EQ(Content(folder_ + "/a.tp"), "old");
  EXPECT_EQ(Names(base::FilePath(folder_)), std::vector<std::wstring>{L"a.tp"});
  ASSERT_TRUE(Download(folder_, "a.tp", "new").ok());
  EXPECT_EQ(Content(folder_ + "/a.tp"), "new");
}

// The path is written with "\\" throughout, as Windows writes it.
TEST_F(LocalFileWin32Test, ForbiddenNamesFailNamingTheFinalPath) {
  // ":" never gets here (the download refuses it first).
  EXPECT_NE(RefusedNameChars().find(':'), std::string_view::npos);
  for (const char* name : {"a<b", "a|b", "what?", "star*", "q\"uote"}) {
    base::Status st = Download(folder_, name, "x");
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(st.text().rfind("rename " + folder_ + "\\" + name + ": ", 0), 0u)
        << st.text();
  }
  EXPECT_TRUE(Names(base::FilePath(folder_)).empty());
  base::Status st = Download(folder_ + "/missing", "f", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.text().rfind("open " + folder_ + "\\missing\\f: ", 0), 0u) << st.text();
}

}  // namespace
}  // namespace ftp
