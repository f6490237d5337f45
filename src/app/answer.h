// Answer lines: what the console dialogues read. An answer is one line of
// standard input, up to and including its line feed, trimmed of white space
// at both ends.
#pragma once

#include <string>
#include <string_view>

namespace app {

// `s` without leading and trailing white space: tab, line feed, vertical tab,
// form feed, carriage return and space, and, encoded in UTF-8, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::string_view TrimSpace(std::string_view s);

// Reads the next answer from standard input. Input that ends before a line
// feed, or a read failure, stops the process through check() ("EOF" at the
// end of input); the partial line is dropped. Main thread only.
std::string ReadAnswer();

// Confirmation answers, compared exactly.
inline bool IsYes(std::string_view answer) {
  return answer == "Y" || answer == "y";
}
inline bool IsNo(std::string_view answer) {
  return answer == "N" || answer == "n";
}

}  // namespace app
