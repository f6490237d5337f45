#include "base/console.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "base/posix_util.h"

namespace base {

// Nowhere is left to report a console failure.
void Print(std::string_view text) {
  (void)WriteAll(STDOUT_FILENO, text.data(), text.size());
}
void WriteStderr(std::string_view text) {
  (void)WriteAll(STDERR_FILENO, text.data(), text.size());
}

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
      return Status::Error("read /dev/stdin: " + ErrnoText(errno));
    }
    if (n == 0) {
      line->clear();
      return Status::Error("EOF");
    }
    end_ = static_cast<size_t>(n);
  }
}

}  // namespace base
