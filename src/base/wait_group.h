// WaitGroup: a counter of tasks that are running; Wait() returns once it is
// back at zero. Add before starting a task, Done once at its end.
#pragma once

#include <condition_variable>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base {

class WaitGroup {
 public:
  void Add(int n) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    count_ += n;
  }
  void Done() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    if (--count_ == 0) zero_.notify_all();
  }
  void Wait() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    while (count_ != 0) zero_.wait(mu_);
  }

 private:
  Mutex mu_;
  std::condition_variable_any zero_;  // notified when count_ reaches zero
  int count_ GUARDED_BY(mu_) = 0;
};

}  // namespace base
