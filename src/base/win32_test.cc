#include "base/win32.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Widen, Table) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"R\xC3\xB6" "boter \xE2\x82\xAC", L"R\u00F6boter \u20AC"},
      {"\xF0\x9F\xA4\x96", L"\xD83E\xDD16"},  // outside the BMP: a surrogate pair
      {"a\xFF" "b", L"a\uFFFD" L"b"},             // a stray byte
      {"\xE2\x82", L"\uFFFD"},                     // cut short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Widen(c.utf8), c.utf16) << c.utf8;
  }
}

TEST(Narrow, RoundTripsAndReplacesLoneSurrogates) {
  for (const char* text : {"", "plain", "R\xC3\xB6" "boter \xE2\x82\xAC", "\xF0\x9F\xA4\x96"}) {
    EXPECT_EQ(Narrow(Widen(text)), text);
  }
  EXPECT_EQ(Narrow(std::wstring(L"a") + L'\xD83E' + L"b"), "a\xEF\xBF\xBD" "b");
}

TEST(Widen, LongTextKeepsCharactersWhole) {
  // Longer than one conversion piece, with a 3-byte character across the
  // point where the pieces meet.
  std::string text(1 << 20, 'x');
  text[(1 << 20) - 1] = '\xE2';
  text += "\x82\xAC" "end";
  std::wstring wide = Widen(text);
  ASSERT_EQ(wide.size(), (1u << 20) + 3);
  EXPECT_EQ(wide.substr(wide.size() - 4), L"\u20AC" L"end");
  EXPECT_EQ(Narrow(wide), text);
}

TEST(ErrorText, OneLineWithoutClosingPeriod) {
  for (unsigned long code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BROKEN_PIPE}) {
    std::string text = ErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_NE(text.back(), ' ') << text;
  }
  EXPECT_EQ(ErrorText(0xDEADBEEF), "error 3735928559");
}

}  // namespace
}  // namespace base
