#include "base/log.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(FormatLogLine, AddsDateTimeAndOneLineEnd) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(FormatLogLine(t, "hello"), "2026/01/05 07:03:09 hello\n");
  EXPECT_EQ(FormatLogLine(t, "own end\n"), "2026/01/05 07:03:09 own end\n");
  EXPECT_EQ(FormatLogLine(t, ""), "2026/01/05 07:03:09 \n");
  EXPECT_EQ(FormatLogLine(t, "a\nb"), "2026/01/05 07:03:09 a\nb\n");
}

}  // namespace
}  // namespace base
