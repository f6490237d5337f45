#include "app/file.h"

#include <windows.h>
// windows.h names its own ReplaceFile so; this file defines app::ReplaceFile.
#undef ReplaceFile

#include <algorithm>

#include <fmt/format.h>

#include "base/win32.h"

namespace app {
namespace {

base::Status Fail(std::string_view op, const std::string& path, unsigned long err) {
  return base::Status::Error(fmt::format("{} {}: {}", op, path, base::ErrorText(err)));
}

void CloseKeepError(HANDLE h) {
  DWORD saved = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(saved);
}

base::Status WriteAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    DWORD put = 0;
    DWORD take = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!::WriteFile(h, data.data(), take, &put, nullptr))
      return Fail("write", path, ::GetLastError());
    if (put == 0) return Fail("write", path, ERROR_WRITE_FAULT);  // a short write
    data.remove_prefix(put);
  }
  return base::Status::OK();
}

// The folder part of `path` with its trailing separator ("" for the working
// folder), and the rest. Windows takes "\" as well as "/".
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return {"", path};
  return {path.substr(0, sep + 1), path.substr(sep + 1)};
}

}  // namespace

base::Status ReadWholeFile(const std::string& path, std::string* content,
                           bool* missing) {
  content->clear();
  *missing = false;
  HANDLE h = ::CreateFileW(base::FilePath(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    // Both are ENOENT on POSIX: the file or a folder on the way is missing.
    *missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return Fail("open", path, err);
  }
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      CloseKeepError(h);
      content->clear();
      return Fail("read", path, ::GetLastError());
    }
    if (n == 0) break;
    content->append(buf, n);
  }
  ::CloseHandle(h);  // read-only: nothing can be lost at close
  return base::Status::OK();
}

base::Status CreateEmptyFile(const std::string& path) {
  HANDLE h = ::CreateFileW(base::FilePath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("create", path, ::GetLastError());
  ::CloseHandle(h);
  return base::Status::OK();
}

// A new file takes the permissions its folder hands down; MoveFileExW puts
// the new file in place with its own, so an existing file's explicit
// permissions are not carried over. A symbolic link is replaced, not
// followed.
base::Status ReplaceFile(const std::string& path, std::string_view content) {
  auto [dir, name] = SplitPath(path);
  std::string tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  // Opened exclusively under a fresh name: never someone else's file.
  for (int attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = fmt::format("{}.{}.{}-{}.tmp", dir, name, ::GetCurrentProcessId(), attempt);
    h = ::CreateFileW(base::FilePath(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      if (err != ERROR_FILE_EXISTS || attempt == 99) return Fail("create", tmp, err);
    }
  }
  auto abandon = [&](base::Status s) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    ::DeleteFileW(base::FilePath(tmp).c_str());
    return s;
  };
  base::Status s = WriteAll(h, content, tmp);
  if (!s.ok()) return abandon(s);
  if (!::FlushFileBuffers(h)) return abandon(Fail("sync", tmp, ::GetLastError()));
  BOOL closed = ::CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  if (!closed) return abandon(Fail("close", tmp, ::GetLastError()));
  // WRITE_THROUGH: the call returns once the rename itself is on disk.
  if (!::MoveFileExW(base::FilePath(tmp).c_str(), base::FilePath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return abandon(Fail(fmt::format("rename {} to", tmp), path, ::GetLastError()));
  return base::Status::OK();
}

}  // namespace app
