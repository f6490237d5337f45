#include "app/time_limits.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(ParseTimeLimit, WholeSecondsOnly) {
  struct Case {
    std::string text;
    long long seconds;  // -1: refused
  };
  const Case cases[] = {
      {"300", 300}, {"0", 0}, {"1", 1}, {"007", 7}, {"2147483", 2147483},
      {"2147484", -1}, {"99999999999999999999999", -1}, {"", -1}, {"5m", -1},
      {"1.5", -1}, {"-1", -1}, {"+1", -1}, {" 1", -1}, {"1 ", -1}, {"0x10", -1},
  };
  for (const char* variable : {kStallLimitVariable, kConnectLimitVariable}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(variable) + "=" + c.text);
      std::chrono::seconds got{-5};
      base::Status st = ParseTimeLimit(variable, c.text, &got);
      if (c.seconds < 0) {
        EXPECT_EQ(st.text(), std::string(variable) + "=\"" + c.text +
                                 "\": not a whole number of seconds from 0 to 2147483 "
                                 "(0: no limit)");
        EXPECT_EQ(got.count(), -5);
      } else {
        EXPECT_TRUE(st.ok()) << st.text();
        EXPECT_EQ(got.count(), c.seconds);
      }
    }
  }
}

}  // namespace
}  // namespace app
