#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

std::string Quote(std::string_view s) {
  std::string out;
  AppendJsonString(&out, s);
  return out;
}

TEST(AppendJsonString, EscapeTable) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"R1 192.0.2.10", R"("R1 192.0.2.10")"},
      {"D:\\Backups", R"("D:\\Backups")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      // Other control characters: \u00XX with lower-case hex, \b and \f too.
      {std::string("\0\x01\b\f\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control character here
      {"/'", R"("/'")"},
      // Valid multi-byte characters pass through as they are.
      {"Müller €5 😀", "\"Müller €5 😀\""},
      {"\u00b5 \u07ff \u0800 \uffff \U00010000 \U0010ffff",
       "\"\u00b5 \u07ff \u0800 \uffff \U00010000 \U0010ffff\""},
      {"\u2027\u2028\u2029\u202a", "\"\u2027\\u2028\\u2029\u202a\""},
      // Every byte that is not part of a valid sequence becomes \ufffd.
      {"\xff", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      {"\xc3", R"("\ufffd")"},                 // truncated at the end
      {"\xc3z", R"("\ufffdz")"},               // truncated before ASCII
      {"\xe2\x82", R"("\ufffd\ufffd")"},       // 2 of 3 bytes
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},  // 3 of 4 bytes
      {"\xf0\x9f\x98\xc3\xa9", R"("\ufffd\ufffd\ufffdé")"},
      {"\xc0\x80", R"("\ufffd\ufffd")"},       // overlong NUL
      {"\xc1\xbf", R"("\ufffd\ufffd")"},       // overlong
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},      // overlong "/"
      {"\xf0\x80\x80\xaf", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},      // surrogate U+D800
      {"\xed\xbf\xbf", R"("\ufffd\ufffd\ufffd")"},      // surrogate U+DFFF
      {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},             // U+D7FF is fine
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xfe\xff", R"("\ufffd\ufffd")"},
      // A broken sequence does not swallow a valid one after it.
      {"\xe2\xe2\x80\xa8", R"("\ufffd\u2028")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as is
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(AppendJsonString, Appends) {
  std::string out = "x:";
  AppendJsonString(&out, "y");
  EXPECT_EQ(out, "x:\"y\"");
}

}  // namespace
}  // namespace base
