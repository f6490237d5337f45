#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/file_platform.h"
#include "base/posix_util.h"

namespace app::file_platform {
namespace {

int Fd(Handle h) { return static_cast<int>(h); }

}  // namespace

std::string ErrorText(int err) { return base::ErrnoText(err); }
bool NotFound(int err) { return err == ENOENT; }
bool NameTaken(int err) { return err == EEXIST; }

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

int OpenToRead(const std::string& path, Handle* h) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  *h = fd;
  return 0;
}

int ReadSome(Handle h, char* buf, size_t cap, size_t* got) {
  for (;;) {
    ssize_t n = ::read(Fd(h), buf, cap);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int CreateNew(const std::string& path, unsigned mode, Handle* h) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  *h = fd;
  return 0;
}

int WriteAll(Handle h, std::string_view data) {
  return base::WriteAll(Fd(h), data.data(), data.size());
}

int Sync(Handle h) { return ::fsync(Fd(h)) == 0 ? 0 : errno; }

int Close(Handle h) { return ::close(Fd(h)) == 0 ? 0 : errno; }

int RenameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void Remove(const std::string& path) { (void)::unlink(path.c_str()); }

void SyncFolder(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string ReplacedPath(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string target = real;
      ::free(real);
      return target;
    }
  }
  return path;
}

int ReadKept(const std::string& path, Kept* kept) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  kept->exists = true;
  kept->mode = st.st_mode & 07777;
  kept->owner = st.st_uid;
  kept->group = st.st_gid;
  return 0;
}

int ApplyKept(Handle h, const Kept& kept) {
  // Owner first: changing it may clear set-id bits that fchmod then sets.
  if (::fchown(Fd(h), kept.owner, kept.group) != 0) {
    // Only a privileged process may give a file away; keep going.
  }
  return ::fchmod(Fd(h), static_cast<mode_t>(kept.mode)) == 0 ? 0 : errno;
}

}  // namespace app::file_platform
