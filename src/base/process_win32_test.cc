#include "base/process.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace base {
namespace {

// After PrepareProcess a crash reports on standard error and ends the
// process with the crash's code, with no window and no debugger started.
TEST(PrepareProcessDeathTest, CrashWritesCodeAndTrace) {
  EXPECT_EXIT(
      {
        PrepareProcess();
        ::RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
      },
      ::testing::ExitedWithCode(static_cast<int>(EXCEPTION_ACCESS_VIOLATION)),
      "exception 0xc0000005 at .*\n\nthread trace:\n");
}

}  // namespace
}  // namespace base
