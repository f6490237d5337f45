#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(Printable, KeepsOrdinaryTextAndSpellsOutTheRest) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"main001.tp", "main001.tp"},
      {"Schweißzelle Nord \xE2\x80\x93 \xE6\xA9\x9F\xE6\xA2\xB0.tp",
       "Schweißzelle Nord \xE2\x80\x93 \xE6\xA9\x9F\xE6\xA2\xB0.tp"},
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
      // Terminal controls: clear the screen, retitle the window, bell.
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {std::string("a\0b\tc\nd\re\x7f", 10), "a\\x00b\\x09c\\x0ad\\x0de\\x7f"},
      // C1 controls are valid UTF-8 but act like ESC sequences.
      {"\xC2\x9B" "2J", "\\xc2\\x9b2J"},
      {"\xC2\xA0", "\xC2\xA0"},  // no-break space is ordinary
      // Not UTF-8: a lone continuation byte, a truncated sequence, an
      // overlong form, an encoded surrogate, Latin-1.
      {"a\x80z", "a\\x80z"},
      {"\xE2\x82", "\\xe2\\x82"},
      {"\xC0\x80", "\\xc0\\x80"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"caf\xE9.tp", "caf\\xe9.tp"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.in;
}

TEST(Printable, OutputIsAlwaysPrintable) {
  // Escaping is stable: what comes out holds nothing left to escape.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string once = Printable(all);
  EXPECT_EQ(Printable(once), once);
}

}  // namespace
}  // namespace base
