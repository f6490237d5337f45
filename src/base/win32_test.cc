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

TEST(FilePath, AbsoluteLongFormWithTheLastNameTakenLiterally) {
  wchar_t cwd[MAX_PATH];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
  ASSERT_GT(n, 0u);
  std::wstring here(cwd, n);
  if (here.back() != L'\\') here += L'\\';
  struct Case {
    std::string path;
    std::wstring want;
  } cases[] = {
      {"C:/a/b/CON", L"\\\\?\\C:\\a\\b\\CON"},  // not the console
      {"C:\\a/AUX.tp", L"\\\\?\\C:\\a\\AUX.tp"},
      {"C:/a/./x/../name. ", L"\\\\?\\C:\\a\\name. "},  // dots and blank kept
      {"C:/NUL", L"\\\\?\\C:\\NUL"},
      {"R\xC3\xB6" "boter/COM1.ls", L"\\\\?\\" + here + L"R\u00F6boter\\COM1.ls"},
      {"plain", L"\\\\?\\" + here + L"plain"},
      {"//server/share/f", L"\\\\?\\UNC\\server\\share\\f"},
      {"\\\\?\\C:\\x\\CON", L"\\\\?\\C:\\x\\CON"},  // already in that form
  };
  for (const Case& c : cases) EXPECT_EQ(FilePath(c.path), c.want) << c.path;

  // Past MAX_PATH too.
  std::string deep = "C:";
  for (int i = 0; i < 40; ++i) deep += "/folder" + std::to_string(i);
  std::wstring got = FilePath(deep + "/CON");
  EXPECT_GT(got.size(), size_t{MAX_PATH});
  EXPECT_TRUE(got.ends_with(L"\\folder39\\CON"));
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
