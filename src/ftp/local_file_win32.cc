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

bool LocalFile::NameTaken(int err) { return err == ERROR_FILE_EXISTS; }

int LocalFile::WriteAll(NativeHandle h, const char* data, size_t size) {
  return static_cast<int>(base::WriteAll(Handle(h), std::string_view(data, size)));
}

int LocalFile::CloseFile(NativeHandle h) {
  return ::CloseHandle(Handle(h)) ? 0 : static_cast<int>(::GetLastError());
}

int LocalFile::RenameOver(const std::string& from, const std::string& to) {
  return ::MoveFileExW(base::FilePath(from).c_str(), base::FilePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING)
             ? 0
             : static_cast<int>(::GetLastError());
}

void LocalFile::Remove(const std::string& path) {
  (void)::DeleteFileW(base::FilePath(path).c_str());
}

std::string LocalFile::ErrorText(int err) {
  return base::ErrorText(static_cast<unsigned long>(err));
}

}  // namespace ftp
