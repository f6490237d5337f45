#include "base/process.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace base {

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is `fd` itself: the lower
    // ones are open by now.
    int got = ::open("/dev/null", O_RDWR);
    if (got > fd) ::close(got);  // cannot happen; never hold a stray one
  }
  (void)::signal(SIGXFSZ, SIG_IGN);
  (void)::signal(SIGPIPE, SIG_IGN);

  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

size_t OpenFileLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

void ExitNow(int status) { ::_exit(status); }

void WriteTrace() {
  void* frames[32];
  int n = ::backtrace(frames, 32);
  static const char kHeader[] = "\nthread trace:\n";
  (void)!::write(STDERR_FILENO, kHeader, sizeof kHeader - 1);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

}  // namespace base
