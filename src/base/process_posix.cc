#include "base/process.h"

#include <execinfo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace base {

void ExitNow(int status) { ::_exit(status); }

void WriteTrace() {
  void* frames[32];
  int n = ::backtrace(frames, 32);
  static const char kHeader[] = "\nthread trace:\n";
  (void)!::write(STDERR_FILENO, kHeader, sizeof kHeader - 1);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

void PrepareProcess() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace base
