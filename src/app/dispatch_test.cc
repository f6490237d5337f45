// Putting robots to work: the bound, the order, threads that cannot be
// started, and the robots that have not ended.
#include "app/dispatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread.h"

namespace app {
namespace {

using Indices = std::vector<size_t>;

base::Status RealStart(std::function<void()> task) {
  return base::StartTask(std::move(task), 256 * 1024);
}

// What the robots' work did, and a way to hold it until the test lets go.
class Robots {
 public:
  // Waits (10 s at most, so a fault fails the test instead of hanging it)
  // until `done` holds.
  template <typename Done>
  bool WaitUntil(Done done) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), done);
  }
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<size_t> taken_;  // in the order the work began
  std::set<size_t> released_;
  size_t at_work_ = 0, most_ = 0;
};

TEST(RobotsAtOnce, DescriptorsAndTheMemoryCeiling) {
  EXPECT_EQ(RobotsAtOnce(256), 37u);  // ulimit -n 256
  EXPECT_EQ(RobotsAtOnce(1024), 165u);
  EXPECT_EQ(RobotsAtOnce(10032), 1666u);
  EXPECT_EQ(RobotsAtOnce(12032), 2000u);
  EXPECT_EQ(RobotsAtOnce(20000), 2000u);
  EXPECT_EQ(RobotsAtOnce(SIZE_MAX), 2000u);
  EXPECT_EQ(RobotsAtOnce(40), 1u);
  EXPECT_EQ(RobotsAtOnce(3), 1u);
}

// Every robot is taken once, and no more than the bound are at work at
// once: each waits until the bound is reached (or every robot is taken),
// so the bound is reached and a robot ends only when another can start.
TEST(DispatcherTest, AtMostSoManyAtWorkAndEachRobotOnce) {
  constexpr size_t kRobots = 10, kAtOnce = 3;
  Robots r;
  Dispatcher d(kRobots, kAtOnce, RealStart);
  d.Run(
      [&](size_t i) {
        std::unique_lock<std::mutex> lock(r.mu_);
        r.taken_.push_back(i);
        r.most_ = std::max(r.most_, ++r.at_work_);
        r.changed_.notify_all();
        r.changed_.wait_for(lock, std::chrono::seconds(10), [&] {
          return r.at_work_ == kAtOnce || r.taken_.size() == kRobots;
        });
        --r.at_work_;
        r.changed_.notify_all();
      },
      [](size_t i, const base::Status& st) { ADD_FAILURE() << i << ": " << st.text(); });
  std::sort(r.taken_.begin(), r.taken_.end());
  Indices all(kRobots);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(r.taken_, all);
  EXPECT_EQ(r.most_, kAtOnce);
  EXPECT_EQ(d.Unfinished(), Indices{});
}

// Two threads can be had, the third cannot: the robots all get done by the
// two, none fails, and starting a third was tried again as robots ended.
TEST(DispatcherTest, ThreadsThatCannotStartAreTriedAgain) {
  constexpr size_t kRobots = 10;
  Robots r;
  int attempts = 0;  // guarded by r.mu_
  auto start = [&](std::function<void()> task) -> base::Status {
    {
      std::lock_guard<std::mutex> lock(r.mu_);
      ++attempts;
      r.changed_.notify_all();
      if (attempts > 2) return base::Status::Error("start task: Resource temporarily unavailable");
    }
    return RealStart(std::move(task));
  };
  Dispatcher d(kRobots, 5, start);
  std::vector<size_t> failed;
  d.Run(
      [&](size_t i) {
        std::unique_lock<std::mutex> lock(r.mu_);
        r.taken_.push_back(i);
        // The first two robots wait for the third start to fail, the others
        // for it to be tried again.
        const int seen = i < 2 ? 3 : 4;
        r.changed_.wait_for(lock, std::chrono::seconds(10), [&] { return attempts >= seen; });
      },
      [&](size_t i, const base::Status&) { failed.push_back(i); });
  EXPECT_EQ(failed, Indices{});
  EXPECT_EQ(r.taken_.size(), kRobots);
  EXPECT_GE(attempts, 4);
}

// Without any thread, every robot fails, in order, with the reason.
TEST(DispatcherTest, NoThreadAtAllFailsEveryRobot) {
  Dispatcher d(3, 2, [](std::function<void()>) {
    return base::Status::Error("start task: Resource temporarily unavailable");
  });
  std::vector<size_t> failed;
  d.Run([](size_t i) { ADD_FAILURE() << "robot " << i << " ran"; },
        [&](size_t i, const base::Status& st) {
          EXPECT_EQ(st.text(), "start task: Resource temporarily unavailable");
          failed.push_back(i);
        });
  EXPECT_EQ(failed, (Indices{0, 1, 2}));
  EXPECT_EQ(d.Unfinished(), Indices{});
}

// The robots that have not ended are those at work and those not started.
TEST(DispatcherTest, UnfinishedAreTheRobotsNotEnded) {
  Robots r;
  Dispatcher d(4, 2, RealStart);
  std::thread run([&] {
    d.Run(
        [&](size_t i) {
          std::unique_lock<std::mutex> lock(r.mu_);
          r.taken_.push_back(i);
          r.changed_.notify_all();
          r.changed_.wait_for(lock, std::chrono::seconds(10),
                              [&] { return r.released_.count(i) == 1; });
        },
        [](size_t i, const base::Status& st) { ADD_FAILURE() << i << ": " << st.text(); });
  });
  auto release = [&](size_t i) {
    std::lock_guard<std::mutex> lock(r.mu_);
    r.released_.insert(i);
    r.changed_.notify_all();
  };
  EXPECT_TRUE(r.WaitUntil([&] { return r.taken_.size() == 2; }));
  EXPECT_EQ(d.Unfinished(), (Indices{0, 1, 2, 3}));
  release(0);
  EXPECT_TRUE(r.WaitUntil([&] { return r.taken_.size() == 3; }));
  EXPECT_EQ(d.Unfinished(), (Indices{1, 2, 3}));
  for (size_t i : {1, 2, 3}) release(i);
  run.join();
  EXPECT_EQ(d.Unfinished(), Indices{});
}

}  // namespace
}  // namespace app
