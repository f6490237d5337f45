#include <windows.h>

#include <algorithm>

#include "app/file_platform.h"
#include "base/win32.h"

namespace app::file_platform {
namespace {

HANDLE Native(Handle h) { return reinterpret_cast<HANDLE>(h); }

int LastError() { return static_cast<int>(::GetLastError()); }

int Opened(HANDLE file, Handle* h) {
  if (file == INVALID_HANDLE_VALUE) return LastError();
  *h = reinterpret_cast<Handle>(file);
  return 0;
}

}  // namespace

std::string ErrorText(int err) { return base::ErrorText(static_cast<unsigned long>(err)); }
// Both are ENOENT on POSIX: the file or a folder on the way is missing.
bool NotFound(int err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }
bool NameTaken(int err) { return err == ERROR_FILE_EXISTS; }

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

int OpenToRead(const std::string& path, Handle* h) {
  return Opened(::CreateFileW(base::FilePath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                h);
}

int ReadSome(Handle h, char* buf, size_t cap, size_t* got) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(cap, 1u << 30));
  if (!::ReadFile(Native(h), buf, want, &n, nullptr)) return LastError();
  *got = n;
  return 0;
}

int CreateNew(const std::string& path, unsigned /*mode*/, Handle* h) {
  return Opened(::CreateFileW(base::FilePath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                h);
}

int WriteAll(Handle h, std::string_view data) {
  return static_cast<int>(base::WriteAll(Native(h), data));
}

int Sync(Handle h) { return ::FlushFileBuffers(Native(h)) ? 0 : LastError(); }

int Close(Handle h) { return ::CloseHandle(Native(h)) ? 0 : LastError(); }

// WRITE_THROUGH: the call returns once the rename itself is on disk.
int RenameOver(const std::string& from, const std::string& to) {
  return ::MoveFileExW(base::FilePath(from).c_str(), base::FilePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : LastError();
}

void Remove(const std::string& path) { (void)::DeleteFileW(base::FilePath(path).c_str()); }

void SyncFolder(const std::string& /*dir*/) {}

// A symbolic link is replaced, not followed; MoveFileExW puts the new file
// in place with the permissions its folder handed down, so an existing
// file's explicit permissions are not carried over.
std::string ReplacedPath(const std::string& path) { return path; }
int ReadKept(const std::string& /*path*/, Kept* /*kept*/) { return 0; }
int ApplyKept(Handle /*h*/, const Kept& /*kept*/) { return 0; }

}  // namespace app::file_platform
