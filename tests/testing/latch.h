// A latch for scripted servers: a handler holds a controller's answer on it
// until the test opens it, within a bound, so a test that fails never hangs
// on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_util {

class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    opened_.notify_all();
  }
  // True once open; false when `bound` passed first.
  bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mu_);
    return opened_.wait_for(lock, bound, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;  // guarded by mu_
};

}  // namespace testing_util
