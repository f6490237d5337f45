#include "ftp/local_file.h"

#include <windows.h>

#include "base/win32.h"

namespace ftp {
namespace {

HANDLE Handle(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// ":" would name an alternate data stream of a file ("a:b" writes stream b
// of file a).
std::string_view RefusedNameChars() { return ":"; }

// Paths go to the system in their "\\?\" form (base::FilePath): a listed
// name that Windows would read as a device (CON, AUX.tp) or a path past
// MAX_PATH is still a plain file in the robot's folder. Names Windows
// forbids (<>|?*" and control bytes) fail with the system's text.
int LocalFile::Open(const std::string& path, bool exclusive, NativeHandle* h) {
  // Not shared for writing while it is being written; not inherited by
  // programs the process starts. Shared for deleting, so that an
  // interruption can remove a temporary file that a download still holds
  // open (RemoveTemporaries): it goes once the process ends.
  HANDLE file = ::CreateFileW(base::FilePath(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  *h = reinterpret_cast<NativeHandle>(file);
  return 0;
}

// CreateFileW says ERROR_FILE_EXISTS, MoveFileExW ERROR_ALREADY_EXISTS.
bool LocalFile::NameTaken(int err) {
  return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
}
bool LocalFile::NotFound(int err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}
// MoveFileExW refuses a taken name on every file system.
bool LocalFile::CannotRefuse(int) { return false; }

int LocalFile::WriteAll(NativeHandle h, const char* data, size_t size) {
  return static_cast<int>(base::WriteAll(Handle(h), std::string_view(data, size)));
}

int LocalFile::CloseFile(NativeHandle h) {
  return ::CloseHandle(Handle(h)) ? 0 : static_cast<int>(::GetLastError());
}

namespace {

int IdentityOfHandle(HANDLE h, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return static_cast<int>(::GetLastError());
  *id = FileId{info.dwVolumeSerialNumber,
               (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return 0;
}

}  // namespace

int LocalFile::IdentityOf(NativeHandle h, FileId* id) { return IdentityOfHandle(Handle(h), id); }

int LocalFile::IdentityOfPath(const std::string& path, FileId* id) {
  // No access asked, every sharing allowed: it never stands in another's
  // way. A folder needs BACKUP_SEMANTICS to open; a link is opened itself.
  HANDLE h = ::CreateFileW(base::FilePath(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  int err = IdentityOfHandle(h, id);
  ::CloseHandle(h);
  return err;
}

int LocalFile::RenameOver(const std::string& from, const std::string& to) {
  return ::MoveFileExW(base::FilePath(from).c_str(), base::FilePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING)
             ? 0
             : static_cast<int>(::GetLastError());
}

int LocalFile::RenameIfFree(const std::string& from, const std::string& to) {
  return ::MoveFileExW(base::FilePath(from).c_str(), base::FilePath(to).c_str(), 0)
             ? 0
             : static_cast<int>(::GetLastError());
}

void LocalFile::Remove(const std::string& path) {
  (void)::DeleteFileW(base::FilePath(path).c_str());
}

std::string LocalFile::ErrorText(int err) {
  return base::ErrorText(static_cast<unsigned long>(err));
}

// Windows has no unnamed files: every temporary file has a name.
int LocalFile::OpenUnnamed(const std::string&, NativeHandle*) { return ERROR_NOT_SUPPORTED; }
bool LocalFile::UnnamedRefused(int err) { return err == ERROR_NOT_SUPPORTED; }
int LocalFile::LinkUnnamed(NativeHandle, const std::string&) { return ERROR_NOT_SUPPORTED; }

}  // namespace ftp
