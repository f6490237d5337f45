// FakeClock: a wall clock that reads what the test sets (archive::Clock),
// so that runs can be made at any time, the same second twice, or with the
// clock put back. Waiting for another second moves it on by one, at once.
// Safe to use from several threads.
#pragma once

#include <atomic>
#include <ctime>

#include "archive/new_run.h"

namespace testing_util {

class FakeClock final : public archive::Clock {
 public:
  explicit FakeClock(std::time_t now = 1797298200) : now_(now) {}  // 2026-12-15 01:30 UTC

  void Set(std::time_t t) { now_ = t; }
  // How many times a caller waited for another second.
  int waits() const { return waits_; }

  std::time_t Now() override { return now_; }
  void WaitForAnotherSecond(std::time_t t) override {
    ++waits_;
    std::time_t expected = t;
    now_.compare_exchange_strong(expected, t + 1);
  }

 private:
  std::atomic<std::time_t> now_;
  std::atomic<int> waits_{0};
};

}  // namespace testing_util
