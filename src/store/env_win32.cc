// The local disk through Win32 calls. Paths go to the system in their
// "\\?\" form (base::FilePath): a name that Windows would read as a device
// (CON, AUX.tp) or a path past MAX_PATH is still a plain file or folder.
// Names Windows forbids (<>|?*" and control bytes) fail with the system's
// text.
#include <windows.h>

#include <algorithm>
#include <set>
#include <utility>

#include "base/win32.h"
#include "store/env.h"

namespace store {
namespace {

base::Status Failure(DWORD err) {
  std::string reason = base::ErrorText(err);
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return base::Status::NotFound(std::move(reason));
    // CreateFileW says ERROR_FILE_EXISTS, MoveFileExW ERROR_ALREADY_EXISTS.
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return base::Status::AlreadyExists(std::move(reason));
    default:
      return base::Status::Error(std::move(reason));
  }
}

base::Status LastFailure() { return Failure(::GetLastError()); }

base::Status IdentityOfHandle(HANDLE h, FileId* id, FileInfo* more = nullptr) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return LastFailure();
  *id = FileId{info.dwVolumeSerialNumber,
               (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  if (more) {
    more->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // 100 ns since 1601 to seconds since 1970.
    const uint64_t ticks = (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                           info.ftLastWriteTime.dwLowDateTime;
    more->modified = static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
    // A link (a reparse point) is opened itself, never followed.
    more->regular =
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  }
  return {};
}

// The failure of a hard link that this volume, or this file, does not
// offer, told by its code.
base::Status SharingFailure(DWORD err) {
  switch (err) {
    case ERROR_NOT_SAME_DEVICE:     // another volume
    case ERROR_TOO_MANY_LINKS:      // the most links this file may have
    case ERROR_INVALID_FUNCTION:    // no hard links here (FAT, exFAT)
    case ERROR_NOT_SUPPORTED:
    case ERROR_ACCESS_DENIED:       // a share that refuses them
      return base::Status::NotSupported(base::ErrorText(err));
    default:
      return Failure(err);
  }
}

// Makes the folder `path` ("\\?\" form) and its missing parents; 0 or the
// error.
DWORD MakeFolderAndParents(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return 0;
  DWORD err = ::GetLastError();
  if (err == ERROR_PATH_NOT_FOUND) {
    size_t sep = path.rfind(L'\\');
    // The root ("\\?\C:\", "\\?\UNC\server\share") is never made here.
    if (sep == std::wstring::npos || sep < 7) return err;
    if (DWORD parent = MakeFolderAndParents(path.substr(0, sep)); parent != 0) return parent;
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

// `path` in its "\\?\" form without separators at its end ("dir/").
std::wstring FolderPath(const std::string& path) {
  std::wstring full = base::FilePath(path);
  while (full.size() > 7 && full.back() == L'\\') full.pop_back();
  return full;
}

class Win32Reader final : public ReadableFile {
 public:
  explicit Win32Reader(HANDLE h) : h_(h) {}
  ~Win32Reader() override { ::CloseHandle(h_); }
  Win32Reader(const Win32Reader&) = delete;
  Win32Reader& operator=(const Win32Reader&) = delete;

  base::Status Read(char* buf, size_t cap, size_t* got) override {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(cap, 1u << 30));
    if (!::ReadFile(h_, buf, want, &n, nullptr)) return LastFailure();
    *got = n;
    return {};
  }

 private:
  HANDLE h_;
};

// One byte at each offset, locked through this handle: another handle, in
// this process or another, is another holder. The system releases a
// handle's locks when it is closed, which a process's end does however it
// ends.
class Win32LockFile final : public LockFile {
 public:
  explicit Win32LockFile(HANDLE h) : h_(h) {}
  ~Win32LockFile() override { ::CloseHandle(h_); }
  Win32LockFile(const Win32LockFile&) = delete;
  Win32LockFile& operator=(const Win32LockFile&) = delete;

  base::Status Lock(uint64_t offset, bool wait, bool* got) override {
    // Windows refuses a handle's lock over a range the handle holds itself.
    if (own_.count(offset)) {
      *got = true;
      return {};
    }
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    OVERLAPPED at = At(offset);
    if (::LockFileEx(h_, flags, 0, 1, 0, &at)) {
      own_.insert(offset);
      *got = true;
      return {};
    }
    DWORD err = ::GetLastError();
    if (!wait && err == ERROR_LOCK_VIOLATION) {
      *got = false;
      return {};
    }
    return Failure(err);
  }

  base::Status Unlock(uint64_t offset) override {
    if (!own_.erase(offset)) return {};
    OVERLAPPED at = At(offset);
    if (!::UnlockFileEx(h_, 0, 1, 0, &at)) return LastFailure();
    return {};
  }

  // Windows has no question for it: a lock taken and given back at once
  // says the range was free. This handle's own locks are not another's.
  base::Status HeldElsewhere(uint64_t offset, bool* held) override {
    if (own_.count(offset)) {
      *held = false;
      return {};
    }
    bool got = false;
    if (base::Status st = Lock(offset, /*wait=*/false, &got); !st.ok()) return st;
    *held = !got;
    if (got) return Unlock(offset);
    return {};
  }

 private:
  static OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
  }

  HANDLE h_;
  std::set<uint64_t> own_;  // the offsets this handle holds
};

class Win32File final : public WritableFile {
 public:
  explicit Win32File(HANDLE h) : h_(h) {}
  ~Win32File() override {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  base::Status Append(std::string_view data) override {
    if (DWORD err = base::WriteAll(h_, data); err != 0) return Failure(err);
    return {};
  }

  base::Status ReadAt(uint64_t offset, char* buf, size_t cap, size_t* got) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(cap, 1u << 30));
    if (!::ReadFile(h_, buf, want, &n, &at)) {
      DWORD err = ::GetLastError();
      if (err != ERROR_HANDLE_EOF) return Failure(err);
    }
    *got = n;
    return {};
  }

  base::Status Sync() override {
    if (!::FlushFileBuffers(h_)) return LastFailure();
    return {};
  }

  // Each file is flushed itself before it is vouched for (Sync).
  void StartFlush() override {}

  base::Status Close() override {
    if (!::CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE))) return LastFailure();
    return {};
  }

  base::Status Identity(FileId* id) const override { return IdentityOfHandle(h_, id); }

  // Windows has no unnamed files, so there is none to name.
  base::Status Link(const std::string&) override {
    return base::Status::NotSupported(base::ErrorText(ERROR_NOT_SUPPORTED));
  }

  // A new file has what its folder hands down; nothing is carried over.
  base::Status SetPermissions(const Permissions&) override { return {}; }

  base::NativeHandle native_handle() const override {
    return reinterpret_cast<base::NativeHandle>(h_);
  }

  // Block cloning is for ReFS volumes alone, which laptops and plant servers
  // rarely have: unchanged files are linked instead.
  base::Status CloneFrom(const std::string&) override {
    return base::Status::NotSupported(base::ErrorText(ERROR_NOT_SUPPORTED));
  }

 private:
  HANDLE h_;
};

class Win32Env final : public Env {
 public:
  // The system's calls on the "\\?\" form rather than std::filesystem, which
  // takes paths as they are: a robot named CON or AUX gets a folder of that
  // name, and a destination deep enough to pass MAX_PATH still works.
  base::Status MakeFolders(const std::string& path) override {
    if (DWORD err = MakeFolderAndParents(FolderPath(path)); err != 0) return Failure(err);
    return {};
  }

  base::Status MakeFolder(const std::string& path) override {
    if (!::CreateDirectoryW(FolderPath(path).c_str(), nullptr)) return LastFailure();
    return {};
  }

  base::Status RemoveFolder(const std::string& path) override {
    if (!::RemoveDirectoryW(FolderPath(path).c_str())) return LastFailure();
    return {};
  }

  base::Status ListFolder(const std::string& path, std::vector<FolderEntry>* entries) override {
    WIN32_FIND_DATAW d;
    HANDLE h = ::FindFirstFileW((FolderPath(path) + L"\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      return err == ERROR_FILE_NOT_FOUND ? base::Status() : Failure(err);  // empty
    }
    do {
      std::wstring name = d.cFileName;
      if (name == L"." || name == L"..") continue;
      // A link or junction to a folder is no folder of this one's.
      const bool is_folder = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                             (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      entries->push_back({base::Narrow(name), is_folder});
    } while (::FindNextFileW(h, &d));
    DWORD err = ::GetLastError();
    ::FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return Failure(err);
    return {};
  }

  base::Status OpenFile(const std::string& path,
                        std::unique_ptr<ReadableFile>* file) override {
    HANDLE h = ::CreateFileW(base::FilePath(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastFailure();
    // A disk file, not a pipe or a device reached through a path.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
      ::CloseHandle(h);
      return base::Status::Error("not a regular file");
    }
    *file = std::make_unique<Win32Reader>(h);
    return {};
  }

  // Not shared for writing while it is being written; not inherited by
  // programs the process starts. Shared for deleting, so that an
  // interruption can remove a temporary file that a download still holds
  // open: it goes once the process ends.
  base::Status NewFile(const std::string& path, unsigned /*mode*/,
                       std::unique_ptr<WritableFile>* file) override {
    // Readable too: what was written can be read back for its digest.
    HANDLE h = ::CreateFileW(base::FilePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastFailure();
    *file = std::make_unique<Win32File>(h);
    return {};
  }

  // Windows has no unnamed files: every temporary file has a name.
  base::Status NewUnnamedFile(const std::string&, std::unique_ptr<WritableFile>*) override {
    return base::Status::NotSupported(base::ErrorText(ERROR_NOT_SUPPORTED));
  }

  // WRITE_THROUGH: the call returns once the rename itself is on disk.
  base::Status RenameOver(const std::string& from, const std::string& to,
                          bool durable) override {
    DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    if (!::MoveFileExW(base::FilePath(from).c_str(), base::FilePath(to).c_str(), flags))
      return LastFailure();
    return {};
  }

  // MoveFileExW refuses a taken name on every file system.
  base::Status RenameIfFree(const std::string& from, const std::string& to,
                            bool durable) override {
    if (!::MoveFileExW(base::FilePath(from).c_str(), base::FilePath(to).c_str(),
                       durable ? MOVEFILE_WRITE_THROUGH : 0))
      return LastFailure();
    return {};
  }

  base::Status RemoveFile(const std::string& path) override {
    if (!::DeleteFileW(base::FilePath(path).c_str())) return LastFailure();
    return {};
  }

  // A folder's names are made durable by the renames themselves
  // (MOVEFILE_WRITE_THROUGH).
  base::Status SyncFolder(const std::string&) override { return {}; }

  // Flushing a whole volume takes an administrator: each file is flushed
  // itself instead.
  base::Status OpenFileSystem(const std::string&, std::unique_ptr<FileSystem>*) override {
    return base::Status::NotSupported(base::ErrorText(ERROR_NOT_SUPPORTED));
  }

  base::Status OpenLockFile(const std::string& path, bool to_lock,
                            std::unique_ptr<LockFile>* file) override {
    HANDLE h = ::CreateFileW(base::FilePath(path).c_str(),
                             to_lock ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             to_lock ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastFailure();
    *file = std::make_unique<Win32LockFile>(h);
    return {};
  }

  base::Status InfoAt(const std::string& path, FileInfo* info) override {
    HANDLE h = ::CreateFileW(base::FilePath(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastFailure();
    base::Status st = IdentityOfHandle(h, &info->id, info);
    ::CloseHandle(h);
    return st;
  }

  base::Status LinkFile(const std::string& existing, const std::string& path) override {
    if (!::CreateHardLinkW(base::FilePath(path).c_str(), base::FilePath(existing).c_str(),
                           nullptr)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return Failure(err);
      return SharingFailure(err);
    }
    return {};
  }

  base::Status IdentityAt(const std::string& path, FileId* id) override {
    // No access asked, every sharing allowed: it never stands in another's
    // way. A folder needs BACKUP_SEMANTICS to open; a link is opened itself.
    HANDLE h = ::CreateFileW(base::FilePath(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastFailure();
    base::Status st = IdentityOfHandle(h, id);
    ::CloseHandle(h);
    return st;
  }

  // MoveFileExW puts the new file in place with the permissions its folder
  // handed down, so an existing file's explicit permissions are not carried
  // over.
  base::Status PermissionsOf(const std::string&, Permissions* kept) override {
    *kept = Permissions{};
    return {};
  }

  // A symbolic link is replaced, not followed.
  std::string ReplacedPath(const std::string& path) override { return path; }

  std::string ErrorText(int err) override {
    return base::ErrorText(static_cast<unsigned long>(err));
  }

  unsigned long ProcessId() override { return ::GetCurrentProcessId(); }
};

}  // namespace

Env& Env::Default() {
  // Never destroyed: tasks may still use it while the process ends.
  static Env* env = new Win32Env;
  return *env;
}

}  // namespace store
