#include "app/edit.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

TEST(ParseRobotNumber, TakesTheLeadingNumber) {
  struct {
    std::string in;
    int32_t want;
  } cases[] = {
      {"2", 2},
      {"2\n", 2},
      {"2\r\n", 2},
      {"+2", 2},
      {"02", 2},
      {"000000000000000000002", 2},
      {"2 abc", 2},
      {"2abc", 2},
      {"2.9", 2},
      {"  \t 3", 3},
      {"\u00a03", 3},
      {"0", 0},
      {"-1", -1},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
  };
  for (const auto& c : cases) {
    int32_t n = 12345;
    base::Status s = ParseRobotNumber(c.in, &n);
    ASSERT_TRUE(s.ok()) << c.in << ": " << s.text();
    EXPECT_EQ(n, c.want) << c.in;
  }
}

TEST(ParseRobotNumber, Failures) {
  struct {
    std::string in, error;
  } cases[] = {
      {"", "unexpected newline"},
      {"\n", "unexpected newline"},
      {" \t\r\n", "unexpected newline"},
      {"\u3000", "unexpected newline"},
      {"abc", "expected integer"},
      {"a2", "expected integer"},
      {"+", "expected integer"},
      {"-", "expected integer"},
      {"+-2", "expected integer"},
      {"- 2", "expected integer"},
      {"#2", "expected integer"},
      {"\u0662", "expected integer"},  // a digit, but not an ASCII one
      {"2147483648", "robot number 2147483648 is out of range"},
      {"-2147483649", "robot number -2147483649 is out of range"},
      {"99999999999999999999999 x", "robot number 99999999999999999999999 is out of range"},
  };
  for (const auto& c : cases) {
    int32_t n = 12345;
    base::Status s = ParseRobotNumber(c.in, &n);
    ASSERT_FALSE(s.ok()) << c.in;
    EXPECT_EQ(s.text(), c.error) << c.in;
    EXPECT_EQ(n, 12345) << c.in;
  }
}

}  // namespace
}  // namespace app
