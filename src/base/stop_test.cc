// The two stop lines, and a stop from several threads at once.
#include "base/stop.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/process.h"
#include "base/thread.h"

namespace base {
namespace {

// "." stands for the digits of the log line's time: the death tests' regular
// expressions differ between platforms, and this form means the same in both.
const char kLogTime[] = "^..../../.. ..:..:.. ";

TEST(StopDeathTest, FatalIsOneLogLineWithTheTextMadePrintable) {
  EXPECT_EXIT(Fatal(Status::Error("500 no\x07"), 1), ::testing::ExitedWithCode(1),
              std::string(kLogTime) + "FATAL:500 no\\\\x07\n$");
}

TEST(StopDeathTest, PanicWritesItsLineThenATrace) {
  EXPECT_EXIT(Panic(Status::Error("mkdir R\x07: denied"), 2), ::testing::ExitedWithCode(2),
              "^panic: mkdir R\\\\x07: denied\n\nthread trace:\n.+");
}

// Only the first of the threads that stop at once writes its line; the
// others wait until the process is gone.
TEST(StopDeathTest, OneLineWhenManyThreadsStop) {
  EXPECT_EXIT(
      {
        for (int i = 0; i < 8; ++i) {
          Status s = StartTask([i] { Fatal(Status::Error("task " + std::to_string(i)), 1); },
                               64 * 1024);
          if (!s.ok()) ExitNow(9);
        }
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(1), std::string(kLogTime) + "FATAL:task .\n$");
}

// Standard error that ends with `last` (a regular expression) and holds
// no "noise" line after the first line that matches `first`.
class QuietAfter : public ::testing::MatcherInterface<const std::string&> {
 public:
  explicit QuietAfter(std::string first) : first_(std::move(first)) {}
  bool MatchAndExplain(const std::string& err,
                       ::testing::MatchResultListener* out) const override {
    size_t at = err.find(first_);
    if (at == std::string::npos) {
      *out << "no line starting with " << first_;
      return false;
    }
    size_t noise = err.find("noise", at);
    if (noise != std::string::npos) *out << "noise after the stop line: " << err.substr(at);
    return noise == std::string::npos;
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "no noise after " << first_;
  }

 private:
  std::string first_;
};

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
      ::testing::ExitedWithCode(2),
      ::testing::Matcher<const std::string&>(new QuietAfter("panic: the end\n")));
}

}  // namespace
}  // namespace base
