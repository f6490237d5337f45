// The stop line, and a stop from several threads at once.
#include "base/stop.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/process.h"
#include "base/thread.h"

#ifndef _WIN32
// Where the stops below are made: functions with exported names (the test
// program is linked with them), which a trace shows.
namespace trace_stop {

[[noreturn]] void Fail(const std::string& text) { base::Panic(base::Status::Error(text), 2); }

void FailInTask() {
  void (*volatile fail)(const std::string&) = Fail;
  fail("in a task");
}

}  // namespace trace_stop
#endif

namespace base {
namespace {

// Standard error that holds `first`, and no `word` after it.
class NothingAfter : public ::testing::MatcherInterface<const std::string&> {
 public:
  NothingAfter(std::string first, std::string word)
      : first_(std::move(first)), word_(std::move(word)) {}
  bool MatchAndExplain(const std::string& err,
                       ::testing::MatchResultListener* out) const override {
    size_t at = err.find(first_);
    if (at == std::string::npos) {
      *out << "no " << first_;
      return false;
    }
    bool after = err.find(word_, at + first_.size()) != std::string::npos;
    if (after) *out << word_ << " after " << first_ << ": " << err.substr(at);
    return !after;
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "no " << word_ << " after " << first_;
  }

 private:
  std::string first_, word_;
};

::testing::Matcher<const std::string&> Nothing(std::string word, std::string after) {
  return ::testing::Matcher<const std::string&>(
      new NothingAfter(std::move(after), std::move(word)));
}

#ifdef _WIN32
TEST(StopDeathTest, PanicWritesItsLineThenATrace) {
  EXPECT_EXIT(Panic(Status::Error("mkdir R\x07: denied"), 2), ::testing::ExitedWithCode(2),
              "^panic: mkdir R\\\\x07: denied\n\nthread trace:\n.+");
}
#else
// The stop line, an empty line and the trace's one line, which starts with
// the function that stopped (the stop routines' own frames are left out).
TEST(StopDeathTest, PanicWritesItsLineThenATrace) {
  EXPECT_EXIT(trace_stop::Fail("mkdir R\x07: denied"), ::testing::ExitedWithCode(2),
              "^panic: mkdir R\\\\x07: denied\n\nthread trace: trace_stop::Fail( < [^\n]+)?\n$");
}

// The trace is of the thread that stops, here a task's.
TEST(StopDeathTest, TraceIsOfTheStoppingThread) {
  EXPECT_EXIT(
      {
        Status s = StartTask(trace_stop::FailInTask, 64 * 1024);
        if (!s.ok()) ExitNow(9);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(2),
      "^panic: in a task\n\nthread trace: trace_stop::Fail < trace_stop::FailInTask( < [^\n]+)?\n$");
}
#endif

// Only the first of the threads that stop at once writes its line; the
// others wait until the process is gone.
TEST(StopDeathTest, OneLineWhenManyThreadsStop) {
  EXPECT_EXIT(
      {
        for (int i = 0; i < 8; ++i) {
          Status s = StartTask([i] { Panic(Status::Error("task " + std::to_string(i)), 2); },
                               64 * 1024);
          if (!s.ok()) ExitNow(9);
        }
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(2), Nothing("panic:", "panic: task "));
}

// The stop's lines are the last: threads that go on logging while the
// process stops (here while the trace is written) are silenced, however
// busy they are.
TEST(StopDeathTest, NothingAfterTheStopWhileOthersLog) {
  EXPECT_EXIT(
      {
        std::atomic<int> logging{0};
        for (int i = 0; i < 4; ++i) {
          Status s = StartTask(
              [&logging] {
                Log("noise");
                ++logging;
                for (;;) Log("noise");
              },
              64 * 1024);
          if (!s.ok()) ExitNow(9);
        }
        while (logging.load() < 4) std::this_thread::yield();
        Panic(Status::Error("the end"), 2);
      },
      ::testing::ExitedWithCode(2), Nothing("noise", "panic: the end\n"));
}

}  // namespace
}  // namespace base
