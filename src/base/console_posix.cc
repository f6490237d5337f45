#include "base/console.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "base/console_platform.h"
#include "base/posix_util.h"

namespace base {

// Nowhere is left to report a console failure.
void WriteStandardStream(StandardStream to, std::string_view text) {
  int fd = to == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  (void)WriteAll(fd, text.data(), text.size());
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::tm LocalTimeOf(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}

long UtcOffsetOf(std::time_t t) { return LocalTimeOf(t).tm_gmtoff; }

Status StdinReader::ReadSome(char* buf, size_t size, size_t* got) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, size);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return Status::OK();
    }
    if (errno != EINTR) return Status::Error("read /dev/stdin: " + ErrnoText(errno));
  }
}

}  // namespace base
