#include "base/process.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/thread.h"

namespace base {
namespace {

// A stop from another thread, while this one waits, ends the process with
// its status and keeps what was written before, byte for byte (a CR added
// before the line feed would not match).
TEST(ExitNowDeathTest, FromAnyThreadKeepsWrittenOutput) {
  EXPECT_EXIT(
      {
        WriteStderr("written before the stop: R\xC3\xB6" "boter\n");
        Status s = StartTask([] { ExitNow(7); }, 64 * 1024);
        if (!s.ok()) ExitNow(1);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(7), "written before the stop: R\xC3\xB6" "boter\n");
}

TEST(WriteTraceDeathTest, WritesFramesToStderr) {
  EXPECT_EXIT(
      {
        WriteTrace();
        ExitNow(3);
      },
      ::testing::ExitedWithCode(3), "thread trace:\n.+\n");
}

}  // namespace
}  // namespace base
