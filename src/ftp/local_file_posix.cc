#include "ftp/local_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <random>
#include <utility>

#include <fmt/format.h>

#include "base/posix_util.h"

namespace ftp {
namespace {

base::Status Errno(std::string_view op, const std::string& path, int err) {
  return base::Status::Error(
      fmt::format("{} {}: {}", op, path, base::ErrnoText(err)));
}

// A fresh temporary name. Uniqueness comes from O_EXCL; the randomness only
// makes a clash (another task, another run, a controller's own file of that
// form) rare.
std::string TemporaryName() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format(".vornatch-{:016x}.part", random());
}

int OpenRetrying(const char* path, int flags) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string_view RefusedNameChars() { return {}; }

LocalFile::~LocalFile() { (void)Close(); }

base::Status LocalFile::CreateTemporary(const std::string& folder,
                                        const std::string& name) {
  (void)Close();
  path_ = folder + "/" + name;
  for (int attempt = 0;; ++attempt) {
    std::string temp = folder + "/" + TemporaryName();
    int fd = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(temp);
      return {};
    }
    if (errno != EEXIST || attempt == 16) return Errno("open", path_, errno);
  }
}

base::Status LocalFile::Create(const std::string& path) {
  (void)Close();
  path_ = path;
  int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return Errno("open", path, errno);
  fd_ = fd;
  return {};
}

base::Status LocalFile::Write(const char* data, size_t size) {
  if (int err = base::WriteAll(fd_, data, size); err != 0) return WriteFailure(err);
  return {};
}

base::Status LocalFile::WriteFailure(int err) const {
  return Errno("write", path_, err);
}

base::Status LocalFile::Publish() {
  if (temp_.empty()) return Close();
  int fd = std::exchange(fd_, -1);
  // The descriptor is released even when close fails; never retry it. A
  // failed close may have lost data (e.g. on network file systems).
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    base::Status st = Errno("close", path_, errno);
    (void)Close();
    return st;
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    base::Status st = Errno("rename", path_, errno);
    (void)Close();
    return st;
  }
  temp_.clear();
  return {};
}

base::Status LocalFile::Close() {
  base::Status st;
  if (fd_ >= 0) {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) st = Errno("close", path_, errno);
  }
  if (!temp_.empty()) {
    (void)::unlink(temp_.c_str());
    temp_.clear();
  }
  return st;
}

}  // namespace ftp
