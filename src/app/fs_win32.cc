#include "app/fs.h"

#include <windows.h>

#include "base/win32.h"

namespace app {
namespace {

// Makes the folder `path` ("\\?\" form) and its missing parents; 0 or the
// error.
DWORD Make(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return 0;
  DWORD err = ::GetLastError();
  if (err == ERROR_PATH_NOT_FOUND) {
    size_t sep = path.rfind(L'\\');
    // The root ("\\?\C:\", "\\?\UNC\server\share") is never made here.
    if (sep == std::wstring::npos || sep < 7) return err;
    if (DWORD parent = Make(path.substr(0, sep)); parent != 0) return parent;
    if (::CreateDirectoryW(path.c_str(), nullptr)) return 0;
    err = ::GetLastError();
  }
  if (err == ERROR_ALREADY_EXISTS) {
    // Made by someone else meanwhile, or there already: only a file in the
    // way fails.
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return 0;
  }
  return err;
}

}  // namespace

// The system's calls on the "\\?\" form rather than std::filesystem, which
// takes paths as they are: a robot named CON or AUX gets a folder of that
// name, and a destination deep enough to pass MAX_PATH still works.
base::Status MakeFolders(const std::string& path) {
  std::wstring full = base::FilePath(path);
  while (full.size() > 7 && full.back() == L'\\') full.pop_back();  // "dir/"
  if (DWORD err = Make(full); err != 0)
    return base::Status::Error("mkdir " + path + ": " + base::ErrorText(err));
  return base::Status::OK();
}

}  // namespace app
