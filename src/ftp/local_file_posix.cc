#include "ftp/local_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include <fmt/format.h>

namespace ftp {
namespace {

base::Status Errno(std::string_view op, const std::string& path, int err) {
  char buf[256];
  return base::Status::Error(
      fmt::format("{} {}: {}", op, path, strerror_r(err, buf, sizeof buf)));
}

}  // namespace

LocalFile::~LocalFile() { (void)Close(); }

base::Status LocalFile::Create(const std::string& path) {
  (void)Close();
  path_ = path;
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Errno("open", path, errno);
  fd_ = fd;
  return {};
}

base::Status LocalFile::Write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd_, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return WriteFailure(errno);
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return {};
}

base::Status LocalFile::WriteFailure(int err) const {
  return Errno("write", path_, err);
}

base::Status LocalFile::Close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  // The descriptor is released even when close fails; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return Errno("close", path_, errno);
  return {};
}

}  // namespace ftp
