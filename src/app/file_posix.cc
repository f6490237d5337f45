#include "app/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/posix_util.h"

namespace app {
namespace {

base::Status Fail(std::string_view op, const std::string& path, int err) {
  return base::Status::Error(
      fmt::format("{} {}: {}", op, path, base::ErrnoText(err)));
}

void CloseKeepErrno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// The folder part of `path` with its trailing slash ("" for the working
// folder), and the rest.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

base::Status ReadWholeFile(const std::string& path, std::string* content,
                           bool* missing) {
  content->clear();
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    return Fail("open", path, errno);
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      CloseKeepErrno(fd);
      content->clear();
      return Fail("read", path, errno);
    }
    if (n == 0) break;
    content->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);  // read-only: nothing can be lost at close
  return base::Status::OK();
}

base::Status CreateEmptyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Fail("create", path, errno);
  ::close(fd);
  return base::Status::OK();
}

base::Status ReplaceFile(const std::string& path, std::string_view content) {
  // Renaming over a symbolic link would replace the link itself, so write
  // next to its target instead.
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      ::free(real);
    }
  }
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail("stat", target, errno);

  auto [dir, base] = SplitPath(target);
  std::string tmp;
  int fd = -1;
  // Opened exclusively under a fresh name: never someone else's file. Until
  // its mode is set it is readable by the owner alone when the old file
  // exists, as that file may be private.
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = fmt::format("{}.{}.{}-{}.tmp", dir, base, ::getpid(), attempt);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                exists ? 0600 : 0644);
    if (fd < 0 && (errno != EEXIST || attempt == 99))
      return Fail("create", tmp, errno);
  }
  auto abandon = [&](base::Status s) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return s;
  };
  if (exists) {
    // Owner first: changing it may clear set-id bits that fchmod then sets.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Only a privileged process may give a file away; keep going.
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0)
      return abandon(Fail("chmod", tmp, errno));
  }
  if (int err = base::WriteAll(fd, content.data(), content.size()); err != 0)
    return abandon(Fail("write", tmp, err));
  if (::fsync(fd) != 0) return abandon(Fail("sync", tmp, errno));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(Fail("close", tmp, errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    return abandon(Fail(fmt::format("rename {} to", tmp), target, errno));
  // Make the rename itself durable. The new content is in place already, so
  // a failure here is not worth stopping for.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return base::Status::OK();
}

}  // namespace app
