#include "base/thread.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace base {
namespace {

// Every task runs on a thread of its own, at the same time as the others:
// each waits until all have started, so tasks run one after another (or on
// the caller's thread) would never finish. And a task can use much of its
// small stack.
TEST(StartTask, TasksRunAtOnceOnSmallStacks) {
  constexpr int kTasks = 64;
  std::mutex mu;
  std::condition_variable changed;
  int started = 0;       // guarded by mu
  bool release = false;  // guarded by mu
  int ended = 0;         // guarded by mu
  int launched = 0;
  for (int i = 0; i < kTasks; ++i) {
    Status s = StartTask(
        [&] {
          volatile char use[64 * 1024];
          for (volatile char& c : use) c = 1;
          std::unique_lock<std::mutex> lock(mu);
          ++started;
          changed.notify_all();
          changed.wait(lock, [&] { return release; });
          ++ended;
          changed.notify_all();
        },
        128 * 1024);
    if (!s.ok()) {
      ADD_FAILURE() << s.text();
      break;
    }
    ++launched;
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [&] { return started == launched; });
    release = true;
    changed.notify_all();
    // The tasks use this frame's lock and flags: it stays until all ended.
    changed.wait(lock, [&] { return ended == launched; });
  }
  EXPECT_EQ(launched, kTasks);
}

}  // namespace
}  // namespace base
