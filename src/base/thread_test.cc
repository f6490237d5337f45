#include "base/thread.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "base/wait_group.h"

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
  WaitGroup wg;
  int launched = 0;
  for (int i = 0; i < kTasks; ++i) {
    wg.Add(1);
    Status s = StartTask(
        [&] {
          volatile char use[64 * 1024];
          for (volatile char& c : use) c = 1;
          std::unique_lock<std::mutex> lock(mu);
          ++started;
          changed.notify_all();
          changed.wait(lock, [&] { return release; });
          lock.unlock();
          wg.Done();
        },
        128 * 1024);
    if (!s.ok()) {
      ADD_FAILURE() << s.text();
      wg.Done();
      break;
    }
    ++launched;
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [&] { return started == launched; });
    release = true;
    changed.notify_all();
  }
  wg.Wait();
  EXPECT_EQ(launched, kTasks);
}

}  // namespace
}  // namespace base
