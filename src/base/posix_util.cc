#include "base/posix_util.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace base {
namespace {

template <typename Put>
int PutAll(const char* data, size_t size, Put put) {
  while (size > 0) {
    ssize_t n = put(data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // no progress: never spin on it
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

std::string ErrnoText(int err) {
  // GNU strerror_r returns the text (maybe not in buf); strerror may share
  // one buffer between threads.
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

int WriteAll(int fd, const char* data, size_t size) {
  return PutAll(data, size, [fd](const char* p, size_t n) {
    return ::write(fd, p, n);
  });
}

int SendAll(int fd, const char* data, size_t size) {
  return PutAll(data, size, [fd](const char* p, size_t n) {
    return ::send(fd, p, n, MSG_NOSIGNAL);
  });
}

}  // namespace base
