#include "app/tabwriter.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(AlignColumns, PadsFirstCellsOfEachBlockToOneTabStop) {
  struct {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      // 16 wide + 1 gap -> stop 24: the shorter cell needs two tabs.
      {"two tabs for the shorter cell",
       "   --help, -h\tshow help\n   --version, -v\tprint the version\n",
       "   --help, -h\t\tshow help\n   --version, -v\tprint the version\n"},
      // A cell as wide as a stop still gets its gap: 8 + 1 -> 16.
      {"exact multiple of eight", "12345678\ta\n1\tb\n",
       "12345678\ta\n1\t\tb\n"},
      {"empty cell", "\tx\n", "\tx\n"},
      // A line without a tab ends the block; the next block has its own stop.
      {"blocks are separate", "123456789012\ta\n1\tb\nplain  \n1\tc\n",
       "123456789012\ta\n1\t\tb\nplain  \n1\tc\n"},
      {"lines without tabs unchanged", "NAME:\n   \n\nx  \n",
       "NAME:\n   \n\nx  \n"},
      {"only the first tab splits", "a\tb\tc\nabcdefghij\td\n",
       "a\t\tb\tc\nabcdefghij\td\n"},
      {"last line without line end", "abcdefghij\tx\na\ty",
       "abcdefghij\tx\na\t\ty"},
      // Four characters in eight bytes: the stop is 8, not 16.
      {"widths count characters", "\xC2\xB5\xC2\xB5\xC2\xB5\xC2\xB5\ta\nb\tc\n",
       "\xC2\xB5\xC2\xB5\xC2\xB5\xC2\xB5\ta\nb\tc\n"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AlignColumns(c.in), c.out) << c.name;
}

TEST(TextWidth, CountsCodePointsAndEachStrayByte) {
  struct {
    const char* text;
    size_t width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},          // e acute
      {"\xE2\x82\xAC", 1},      // euro sign
      {"\xF0\x9F\x98\x80", 1},  // four-byte sequence
      {"\xFF\xFE", 2},          // bytes that start nothing
      {"\xE2\x82", 2},          // sequence cut short
      {"\xC0\xAF", 2},          // overlong form
      {"\xED\xA0\x80", 3},      // surrogate
      {"a\xC3\xA9\xC3", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(TextWidth(c.text), c.width) << c.text;
}

}  // namespace
}  // namespace app
