#include "ftp/local_file.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "base/win32.h"

namespace ftp {
namespace {

base::Status Fail(std::string_view op, const std::string& path, unsigned long err) {
  return base::Status::Error(fmt::format("{} {}: {}", op, path, base::ErrorText(err)));
}

HANDLE Handle(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }

// A fresh temporary name. Uniqueness comes from CREATE_NEW; the randomness
// only makes a clash (another task, another run, a controller's own file of
// that form) rare.
std::string TemporaryName() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format(".vornatch-{:016x}.part", random());
}

// Paths go to the system in their "\\?\" form (base::FilePath): a listed
// name that Windows would read as a device (CON, AUX.tp) or a path past
// MAX_PATH is still a plain file in the robot's folder. Names Windows
// forbids (<>|?*" and control bytes) fail with the system's text.
HANDLE Open(const std::string& path, DWORD disposition) {
  // Not shared for writing or deleting while it is being written; not
  // inherited by programs the process starts.
  return ::CreateFileW(base::FilePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// ":" would name an alternate data stream of a file ("a:b" writes stream b
// of file a).
std::string_view RefusedNameChars() { return ":"; }

LocalFile::~LocalFile() { (void)Close(); }

base::Status LocalFile::CreateTemporary(const std::string& folder,
                                        const std::string& name) {
  (void)Close();
  path_ = folder + "/" + name;
  for (int attempt = 0;; ++attempt) {
    std::string temp = folder + "/" + TemporaryName();
    HANDLE h = Open(temp, CREATE_NEW);
    if (h != INVALID_HANDLE_VALUE) {
      fd_ = reinterpret_cast<NativeHandle>(h);
      temp_ = std::move(temp);
      return {};
    }
    DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS || attempt == 16) return Fail("open", path_, err);
  }
}

base::Status LocalFile::Create(const std::string& path) {
  (void)Close();
  path_ = path;
  HANDLE h = Open(path, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return Fail("open", path, ::GetLastError());
  fd_ = reinterpret_cast<NativeHandle>(h);
  return {};
}

base::Status LocalFile::Write(const char* data, size_t size) {
  while (size > 0) {
    DWORD put = 0;
    DWORD take = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!::WriteFile(Handle(fd_), data, take, &put, nullptr))
      return WriteFailure(static_cast<int>(::GetLastError()));
    if (put == 0) return WriteFailure(ERROR_WRITE_FAULT);
    data += put;
    size -= put;
  }
  return {};
}

base::Status LocalFile::WriteFailure(int err) const {
  return Fail("write", path_, static_cast<unsigned long>(err));
}

base::Status LocalFile::Publish() {
  if (temp_.empty()) return Close();
  HANDLE h = Handle(std::exchange(fd_, -1));
  if (h != INVALID_HANDLE_VALUE && !::CloseHandle(h)) {
    base::Status st = Fail("close", path_, ::GetLastError());
    (void)Close();
    return st;
  }
  if (!::MoveFileExW(base::FilePath(temp_).c_str(), base::FilePath(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    base::Status st = Fail("rename", path_, ::GetLastError());
    (void)Close();
    return st;
  }
  temp_.clear();
  return {};
}

base::Status LocalFile::Close() {
  base::Status st;
  if (fd_ != -1) {
    HANDLE h = Handle(std::exchange(fd_, -1));
    if (!::CloseHandle(h)) st = Fail("close", path_, ::GetLastError());
  }
  if (!temp_.empty()) {
    (void)::DeleteFileW(base::FilePath(temp_).c_str());
    temp_.clear();
  }
  return st;
}

}  // namespace ftp
