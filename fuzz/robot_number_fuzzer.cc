// The number that picks the robot to remove, against a reference reading of
// the same answer with the standard library.
#include <charconv>
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "app/answer.h"
#include "app/edit.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line = fuzz::Text(data, size);
  int32_t got = 0;
  base::Status st = app::ParseRobotNumber(line, &got);

  // The reference: skip the white space, one sign, then the digit run.
  std::string_view s = app::TrimSpace(line);
  if (s.empty()) {
    fuzz::Require(!st.ok() && st.text() == "unexpected newline", "blank line");
    return 0;
  }
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t n = 0;
  while (n < s.size() && IsDigit(s[n])) ++n;
  std::string_view digits = s.substr(0, n);
  if (digits.empty()) {
    fuzz::Require(!st.ok() && st.text() == "expected integer", "no digits");
    return 0;
  }
  std::string number = (negative ? "-" : "") + std::string(digits);
  int32_t want = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), want);
  if (ec == std::errc::result_out_of_range) {
    fuzz::Require(!st.ok() && st.text().ends_with(" is out of range"),
                  "a number beyond 32 bits was accepted");
    return 0;
  }
  fuzz::Require(ec == std::errc() && end == number.data() + number.size(),
                "reference failed");
  fuzz::Require(st.ok(), "a number within 32 bits was refused");
  fuzz::Require(got == want, "the number differs from the reference");
  return 0;
}
