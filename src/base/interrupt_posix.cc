#include <pthread.h>
#include <signal.h>

#include "base/interrupt_platform.h"
#include "base/process.h"
#include "base/thread.h"

namespace base {
namespace {

// The signals of the first StartCatching, which the waiting thread takes.
// Written before that thread starts and never after, so read freely.
sigset_t caught;
bool waiting = false;  // the waiting thread runs (it never ends)

// A small thread of its own does the interruption's work too.
constexpr size_t kWaiterStack = size_t{256} * 1024;

bool Ignored(int sig) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0) return false;
  return (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN;
}

}  // namespace

Status StartCatching() {
  if (!waiting) {
    sigemptyset(&caught);
    // One that the process was started with ignored (nohup, a background
    // job of a shell) stays so.
    int count = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      if (Ignored(sig)) continue;
      sigaddset(&caught, sig);
      ++count;
    }
    if (count == 0) return Status::OK();  // nothing to wait for
  }
  // Blocked here, and so in every thread started from here on: a signal
  // waits for the waiting thread instead of acting at once.
  ::pthread_sigmask(SIG_BLOCK, &caught, nullptr);
  if (waiting) return Status::OK();
  Status st = StartTask(
      [] {
        for (;;) {
          int sig = 0;
          if (::sigwait(&caught, &sig) == 0) Interrupted(sig);
        }
      },
      kWaiterStack);
  if (!st.ok()) {
    ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
    return st;
  }
  waiting = true;
  return Status::OK();
}

// A signal now acts on this thread (the default action ends the process),
// or the waiting thread takes it and ends the process the same way.
void StopCatching() { ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr); }

// Only this thread takes the signals now, with their default action.
void LetRequestsEndTheProcess() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (sigismember(&caught, sig) == 1) ::sigaction(sig, &dfl, nullptr);
  ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

void EndAs(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  (void)::raise(sig);
  ExitNow(128 + sig);  // not reached: the default action ends the process
}

}  // namespace base
