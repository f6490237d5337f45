#include "base/duration.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using std::chrono::nanoseconds;

TEST(FormatDuration, Table) {
  constexpr int64_t us = 1000, ms = 1000 * us, s = 1000 * ms, m = 60 * s,
                    h = 60 * m;
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0"},
      {1, "1ns"},
      {999, "999ns"},
      {1 * us, "1\xC2\xB5s"},
      {1500, "1.5\xC2\xB5s"},
      {999999, "999.999\xC2\xB5s"},
      {1500 * us, "1.5ms"},
      {1 * ms + 1, "1.000001ms"},
      {2500 * ms, "2.5s"},
      {1 * s, "1s"},
      {1 * m, "1m0s"},
      {h + 30 * m, "1h30m0s"},
      {100 * h, "100h0m0s"},
      {h + 2 * s + 123456789, "1h0m2.123456789s"},
      {12 * s + 1, "12.000000001s"},
      {-1500 * ms, "-1.5s"},
      {-1, "-1ns"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want) << c.ns;
  }
}

}  // namespace
}  // namespace base
