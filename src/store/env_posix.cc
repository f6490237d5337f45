// The local disk through POSIX (and Linux) system calls.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/posix_util.h"
#include "store/env.h"

namespace store {
namespace {

// The failure of a call that set `err`, its code told by the number.
base::Status Failure(int err) {
  std::string reason = base::ErrnoText(err);
  switch (err) {
    case ENOENT:
      return base::Status::NotFound(std::move(reason));
    case EEXIST:
      return base::Status::AlreadyExists(std::move(reason));
    default:
      return base::Status::Error(std::move(reason));
  }
}

base::Status LastFailure() { return Failure(errno); }

base::Status NotARegularFile() { return base::Status::Error("not a regular file"); }

FileId IdentityOfStat(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The failure of a way of sharing a file's content (link, clone) that this
// file system, or this pair of files, does not offer, told by its number.
base::Status SharingFailure(int err) {
  switch (err) {
    case EPERM:       // no hard links here (FAT, exFAT), or not for this file
    case EOPNOTSUPP:  // no clones here
    case EXDEV:       // another file system
    case EMLINK:      // the most links this file may have
    case EINVAL:      // a clone between files it cannot share
    case ENOTTY:      // no such request for this file
    case ENOSYS:
      return base::Status::NotSupported(base::ErrnoText(err));
    default:
      return Failure(err);
  }
}

// The folder part of `path` ("." for none), where a rename in it is made
// durable.
std::string FolderOf(const std::string& path) {
  size_t sep = path.rfind('/');
  if (sep == std::string::npos) return ".";
  return sep == 0 ? "/" : path.substr(0, sep);
}

base::Status SyncFolderAt(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastFailure();
  base::Status st;
  if (::fsync(fd) != 0) st = LastFailure();
  ::close(fd);
  return st;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixReader final : public ReadableFile {
 public:
  explicit PosixReader(int fd) : fd_(fd) {}
  // Read-only: nothing can be lost at close.
  ~PosixReader() override { ::close(fd_); }
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;

  base::Status Read(char* buf, size_t cap, size_t* got) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf, cap);
      if (n >= 0) {
        *got = static_cast<size_t>(n);
        return {};
      }
      if (errno != EINTR) return LastFailure();
    }
  }

 private:
  int fd_;
};

// One byte at each offset, through open file description locks: held by
// this descriptor (not by the process, so two LockFiles of one process are
// two holders), released by the system when the descriptor's last copy is
// closed, which a process's end does however it ends.
class PosixLockFile final : public LockFile {
 public:
  explicit PosixLockFile(int fd) : fd_(fd) {}
  ~PosixLockFile() override { ::close(fd_); }
  PosixLockFile(const PosixLockFile&) = delete;
  PosixLockFile& operator=(const PosixLockFile&) = delete;

  base::Status Lock(uint64_t offset, bool wait, bool* got) override {
    struct flock fl = Range(F_WRLCK, offset);
    for (;;) {
      if (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) {
        *got = true;
        return {};
      }
      if (errno == EINTR) continue;
      if (!wait && (errno == EAGAIN || errno == EACCES)) {
        *got = false;
        return {};
      }
      return LastFailure();
    }
  }

  base::Status Unlock(uint64_t offset) override {
    struct flock fl = Range(F_UNLCK, offset);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) return LastFailure();
    return {};
  }

  base::Status HeldElsewhere(uint64_t offset, bool* held) override {
    struct flock fl = Range(F_WRLCK, offset);
    if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) return LastFailure();
    *held = fl.l_type != F_UNLCK;
    return {};
  }

 private:
  static struct flock Range(short type, uint64_t offset) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = 1;
    return fl;
  }

  int fd_;
};

// syncfs on a descriptor held from the start: since Linux 5.8 it fails for
// every write-back error of the file system since the descriptor was
// opened, so one that struck before the flush is not missed.
class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(int fd) : fd_(fd) {}
  ~PosixFileSystem() override { ::close(fd_); }
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  base::Status Sync() override {
    if (::syncfs(fd_) != 0) return LastFailure();
    return {};
  }

 private:
  int fd_;
};

class PosixFile final : public WritableFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  base::Status Append(std::string_view data) override {
    if (int err = base::WriteAll(fd_, data.data(), data.size()); err != 0) return Failure(err);
    return {};
  }

  base::Status ReadAt(uint64_t offset, char* buf, size_t cap, size_t* got) override {
    for (;;) {
      ssize_t n = ::pread(fd_, buf, cap, static_cast<off_t>(offset));
      if (n >= 0) {
        *got = static_cast<size_t>(n);
        return {};
      }
      if (errno != EINTR) return LastFailure();
    }
  }

  base::Status Sync() override {
    if (::fsync(fd_) != 0) return LastFailure();
    return {};
  }

  // Its failure would show again at the flush that vouches for the file.
  void StartFlush() override { (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

  // The descriptor is gone whatever close says. An interrupted close may
  // not have written everything out, so it fails like any other.
  base::Status Close() override {
    if (::close(std::exchange(fd_, -1)) != 0) return LastFailure();
    return {};
  }

  base::Status Identity(FileId* id) const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return LastFailure();
    *id = IdentityOfStat(st);
    return {};
  }

  // Through the file's /proc link, which needs no privilege (NewUnnamedFile
  // makes sure there is one).
  base::Status Link(const std::string& path) override {
    const std::string link = fmt::format("/proc/self/fd/{}", fd_);
    if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return LastFailure();
    return {};
  }

  base::Status SetPermissions(const Permissions& kept) override {
    // Owner first: changing it may clear set-id bits that fchmod then sets.
    // Only a privileged process may give a file away; keep going without.
    [[maybe_unused]] int given = ::fchown(fd_, kept.owner, kept.group);
    if (::fchmod(fd_, static_cast<mode_t>(kept.mode)) != 0) return LastFailure();
    return {};
  }

  base::NativeHandle native_handle() const override { return fd_; }

  base::Status CloneFrom(const std::string& source) override {
    int src = OpenRetrying(source.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (src < 0) return LastFailure();
    base::Status st;
    if (::ioctl(fd_, FICLONE, src) != 0) st = SharingFailure(errno);
    ::close(src);
    return st;
  }

 private:
  int fd_;
};

class PosixEnv final : public Env {
 public:
  base::Status MakeFolders(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // create_directories treats a folder made by someone else between its
    // check and its mkdir as success, but reports a file in the way.
    if (ec) return Failure(ec.value());
    return {};
  }

  base::Status MakeFolder(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) != 0) return LastFailure();
    return {};
  }

  base::Status RemoveFolder(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return LastFailure();
    return {};
  }

  base::Status ListFolder(const std::string& path, std::vector<FolderEntry>* entries) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return LastFailure();
    for (;;) {
      errno = 0;
      // readdir is safe on a stream of this call's own (readdir_r is
      // deprecated for that reason).
      // cppcheck-suppress readdirCalled
      const dirent* e = ::readdir(dir);  // NOLINT(concurrency-mt-unsafe)
      if (e == nullptr) break;
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      bool is_folder = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_folder = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode);
      }
      entries->push_back({std::move(name), is_folder});
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) return Failure(err);
    return {};
  }

  base::Status OpenFile(const std::string& path,
                        std::unique_ptr<ReadableFile>* file) override {
    // Looked at before it is opened: opening a device may do something of
    // its own, and a socket cannot be opened at all (ENXIO).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return LastFailure();
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return NotARegularFile();
    // Without waiting, should it have become a FIFO since: opening one to
    // read waits for a writer, and reading one or a device may never end.
    // A folder opens, and its read fails as it always has ("Is a
    // directory").
    int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENXIO ? NotARegularFile() : LastFailure();
    if (::fstat(fd, &st) != 0) {
      base::Status failed = LastFailure();
      ::close(fd);
      return failed;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      ::close(fd);
      return NotARegularFile();
    }
    // Blocking again: a regular file's reads never wait on a peer anyway.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *file = std::make_unique<PosixReader>(fd);
    return {};
  }

  base::Status NewFile(const std::string& path, unsigned mode,
                       std::unique_ptr<WritableFile>* file) override {
    // Readable too: what was written is read back for its digest.
    int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) return LastFailure();
    *file = std::make_unique<PosixFile>(fd);
    return {};
  }

  base::Status NewUnnamedFile(const std::string& folder,
                              std::unique_ptr<WritableFile>* file) override {
    // Without /proc such a file could never be named (PosixFile::Link).
    static const bool can_link = ::access("/proc/self/fd", X_OK) == 0;
    if (!can_link) return base::Status::NotSupported(base::ErrnoText(EOPNOTSUPP));
    int fd = OpenRetrying(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
      int err = errno;
      // Kernels and file systems without unnamed files say so in these ways
      // (an old kernel takes the flag for a folder opened to write: EISDIR).
      if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS)
        return base::Status::NotSupported(base::ErrnoText(err));
      return Failure(err);
    }
    *file = std::make_unique<PosixFile>(fd);
    return {};
  }

  base::Status RenameOver(const std::string& from, const std::string& to,
                          bool durable) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return LastFailure();
    // The new file is in place already: a folder that cannot be synced is
    // not worth failing for.
    if (durable) (void)SyncFolderAt(FolderOf(to));
    return {};
  }

  // The kernel checks the name and renames in one step. File systems without
  // that (EINVAL: FUSE ones, older kernels) may still refuse a taken name
  // through a hard link, which fails with EEXIST just the same; one without
  // hard links either (FAT, exFAT) cannot refuse at all.
  base::Status RenameIfFree(const std::string& from, const std::string& to,
                            bool durable) override {
    base::Status st = RenameOnce(from, to);
    if (st.ok() && durable) (void)SyncFolderAt(FolderOf(to));
    return st;
  }

  base::Status RenameOnce(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return {};
    if (errno != EINVAL && errno != ENOSYS) return LastFailure();
    if (::link(from.c_str(), to.c_str()) != 0) {
      if (errno == EPERM || errno == EOPNOTSUPP)
        return base::Status::NotSupported(base::ErrnoText(errno));
      return LastFailure();
    }
    // Should this fail, the file is in place all the same, the temporary
    // name a second name of it.
    (void)::unlink(from.c_str());
    return {};
  }

  base::Status RemoveFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return LastFailure();
    return {};
  }

  base::Status SyncFolder(const std::string& path) override { return SyncFolderAt(path); }

  base::Status OpenFileSystem(const std::string& path, std::unique_ptr<FileSystem>* fs) override {
    int fd = OpenRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return LastFailure();
    *fs = std::make_unique<PosixFileSystem>(fd);
    return {};
  }

  base::Status OpenLockFile(const std::string& path, bool to_lock,
                            std::unique_ptr<LockFile>* file) override {
    int fd = to_lock ? OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)
                     : OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return LastFailure();
    *file = std::make_unique<PosixLockFile>(fd);
    return {};
  }

  base::Status InfoAt(const std::string& path, FileInfo* info) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return LastFailure();
    info->id = IdentityOfStat(st);
    info->size = static_cast<uint64_t>(st.st_size);
    info->modified = static_cast<int64_t>(st.st_mtim.tv_sec);
    info->regular = S_ISREG(st.st_mode);
    return {};
  }

  base::Status LinkFile(const std::string& existing, const std::string& path) override {
    if (::link(existing.c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) return LastFailure();
      return SharingFailure(errno);
    }
    return {};
  }

  base::Status IdentityAt(const std::string& path, FileId* id) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return LastFailure();
    *id = IdentityOfStat(st);
    return {};
  }

  base::Status PermissionsOf(const std::string& path, Permissions* kept) override {
    *kept = Permissions{};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? base::Status() : LastFailure();
    kept->exists = true;
    kept->mode = st.st_mode & 07777;
    kept->owner = st.st_uid;
    kept->group = st.st_gid;
    return {};
  }

  std::string ReplacedPath(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string target = real;
        ::free(real);
        return target;
      }
    }
    return path;
  }

  std::string ErrorText(int err) override { return base::ErrnoText(err); }

  unsigned long ProcessId() override { return static_cast<unsigned long>(::getpid()); }
};

}  // namespace

Env& Env::Default() {
  // Never destroyed: tasks may still use it while the process ends.
  static Env* env = new PosixEnv;
  return *env;
}

}  // namespace store
