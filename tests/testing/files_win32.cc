#include <windows.h>

#include <string>

#include "base/win32.h"
#include "testing/files.h"

namespace testing_util {
namespace {

void RemoveWide(const std::wstring& dir) {
  WIN32_FIND_DATAW d;
  HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = d.cFileName, path = dir + L"\\" + name;
      if (name == L"." || name == L"..") continue;
      if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveWide(path);
      else
        ::DeleteFileW(path.c_str());
    } while (::FindNextFileW(h, &d));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace

void RemoveTree(const std::filesystem::path& dir) {
  RemoveWide(base::FilePath(Utf8(dir)));
}

}  // namespace testing_util
