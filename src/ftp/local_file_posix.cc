#include "ftp/local_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/posix_util.h"

namespace ftp {

std::string_view RefusedNameChars() { return {}; }

int LocalFile::Open(const std::string& path, bool exclusive, NativeHandle* h) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd;
  do fd = ::open(path.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *h = fd;
  return 0;
}

bool LocalFile::NameTaken(int err) { return err == EEXIST; }
bool LocalFile::NotFound(int err) { return err == ENOENT; }
// RenameIfFree's own code for a file system that has neither way.
bool LocalFile::CannotRefuse(int err) { return err == EOPNOTSUPP; }

int LocalFile::WriteAll(NativeHandle h, const char* data, size_t size) {
  return base::WriteAll(h, data, size);
}

int LocalFile::CloseFile(NativeHandle h) {
  // An interrupted close has released the descriptor all the same.
  if (::close(h) != 0 && errno != EINTR) return errno;
  return 0;
}

namespace {

FileId IdentityOfStat(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

int LocalFile::IdentityOf(NativeHandle h, FileId* id) {
  struct stat st {};
  if (::fstat(h, &st) != 0) return errno;
  *id = IdentityOfStat(st);
  return 0;
}

int LocalFile::IdentityOfPath(const std::string& path, FileId* id) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  *id = IdentityOfStat(st);
  return 0;
}

int LocalFile::RenameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The kernel checks the name and renames in one step. File systems without
// that (EINVAL: FUSE ones, older kernels) may still refuse a taken name
// through a hard link, which fails with EEXIST just the same; one without
// hard links either (FAT, exFAT) cannot refuse at all.
int LocalFile::RenameIfFree(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return EEXIST;
    return errno == EPERM || errno == EOPNOTSUPP ? EOPNOTSUPP : errno;
  }
  // Should this fail, the file is in place all the same, the temporary
  // name a second name of it.
  (void)::unlink(from.c_str());
  return 0;
}

void LocalFile::Remove(const std::string& path) { (void)::unlink(path.c_str()); }

int LocalFile::OpenUnnamed(const std::string& folder, NativeHandle* h) {
  // The file is named through its /proc link (LinkUnnamed), which needs no
  // privilege; without /proc it could never be named.
  static const bool can_link = ::access("/proc/self/fd", X_OK) == 0;
  if (!can_link) return EOPNOTSUPP;
  int fd;
  do fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *h = fd;
  return 0;
}

// Kernels and file systems without unnamed files say so in these ways (an
// old kernel takes the flag for a folder opened to write: EISDIR).
bool LocalFile::UnnamedRefused(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS;
}

int LocalFile::LinkUnnamed(NativeHandle h, const std::string& to) {
  const std::string link = fmt::format("/proc/self/fd/{}", h);
  if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return errno;
  return 0;
}

std::string LocalFile::ErrorText(int err) { return base::ErrnoText(err); }

}  // namespace ftp
