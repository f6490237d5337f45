// The two stop lines, and a stop from several threads at once.
#include "base/stop.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace base
