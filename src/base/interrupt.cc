#include "base/interrupt.h"

#include <condition_variable>
#include <utility>

#include "base/console.h"
#include "base/interrupt_platform.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base {
namespace {

enum class State { kDefault, kCatching, kInterrupting };

// Guards the state and the work; held neither while the work runs nor while
// the run waits for the process to end, so that a further request always
// gets through to end the process. Never destroyed: a request may come
// while the process ends.
Mutex& mu = *new Mutex;
State state GUARDED_BY(mu) = State::kDefault;
InterruptWork& work GUARDED_BY(mu) = *new InterruptWork;

}  // namespace

Status CatchInterruptions(InterruptWork w) {
  MutexLock lock(&mu);
  work = std::move(w);
  if (Status st = StartCatching(); !st.ok()) return st;
  state = State::kCatching;
  return Status::OK();
}

void ReleaseInterruptions() {
  MutexLock lock(&mu);
  if (state == State::kInterrupting) {
    // The interruption ends the process; this thread must not go on to say
    // anything else. Never notified.
    std::condition_variable_any never;
    for (;;) never.wait(mu);
  }
  if (state == State::kCatching) StopCatching();
  state = State::kDefault;
  work = nullptr;
}

void Interrupted(int request) {
  InterruptWork w;
  {
    MutexLock lock(&mu);
    // After the release the request does what it does by default; during
    // an interruption it ends the process at once.
    if (state != State::kCatching) EndAs(request);
    state = State::kInterrupting;
    w = work;
  }
  LetRequestsEndTheProcess();
  std::string last = w();
  SilenceOtherThreads();
  Print(last);
  EndAs(request);
}

}  // namespace base
