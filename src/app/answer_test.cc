#include "app/answer.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

TEST(TrimSpace, BothEndsAllWhiteSpace) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"y", "y"},
      {"  y  \n", "y"},
      {"y\r\n", "y"},
      {"\t\v\f\r\n y \t\v\f\r\n", "y"},
      {" \n\r\t", ""},
      {"a b\tc", "a b\tc"},  // white space inside stays
      {"C:\\Backups\n", "C:\\Backups"},
      // Every non-ASCII white-space character, at both ends.
      {"\u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005x"
       "\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000",
       "x"},
      {"\u3000R1\u00a0\n", "R1"},
      // Look-alikes that are not white space stay.
      {"\u200bx\u200b", "\u200bx\u200b"},    // zero-width space
      {"\ufeffx\u180e", "\ufeffx\u180e"},    // BOM, Mongolian vowel separator
      {"\u00a1x\u2030", "\u00a1x\u2030"},    // share lead bytes with spaces
      {"x\xc2", "x\xc2"},                    // truncated sequences stay
      {"\xa0x\x80\x80", "\xa0x\x80\x80"},    // stray continuation bytes stay
      {"\xe2\xc2\xa0", "\xe2"},              // a space after a broken byte goes
      {"\xc2\xa0\xff", "\xff"},
      {"\xc3\xa9 ", "\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace app
