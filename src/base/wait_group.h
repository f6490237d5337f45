// WaitGroup: a counter of tasks that are running; Wait() returns once it is
// back at zero. Add before starting a task, Done once at its end.
#pragma once

#include <condition_variable>
#include <mutex>

namespace base {

class WaitGroup {
 public:
  void Add(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    count_ += n;
  }
  void Done() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--count_ == 0) zero_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;  // guards count_
  std::condition_variable zero_;
  int count_ = 0;
};

}  // namespace base
