#include "base/console.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace base {
namespace {

void WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a console failure
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void Print(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

std::tm LocalNow() { return LocalTimeOf(::time(nullptr)); }

std::tm LocalTimeOf(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}

Status StdinReader::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    for (size_t i = pos_; i < end_; ++i) {
      if (buf_[i] == '\n') {
        line->append(buf_ + pos_, i + 1 - pos_);
        pos_ = i + 1;
        return Status::OK();
      }
    }
    line->append(buf_ + pos_, end_ - pos_);
    pos_ = end_ = 0;
    ssize_t n = ::read(STDIN_FILENO, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      line->clear();
      char text[256];  // GNU strerror_r: strerror may share one buffer between threads
      return Status::Error(std::string("read /dev/stdin: ") +
                           strerror_r(errno, text, sizeof text));
    }
    if (n == 0) {
      line->clear();
      return Status::Error("EOF");
    }
    end_ = static_cast<size_t>(n);
  }
}

}  // namespace base
