// Reading the log (standard error) that the tool and the FTP client write:
// each entry starts with its date and time, "2006/01/02 15:04:05 ".
#pragma once

#include <string>
#include <vector>

namespace testing_util {

// The messages of the log lines in `err`, each without its date-and-time
// prefix and line end. A line without the prefix fails the test.
std::vector<std::string> LogMessages(const std::string& err);

// The entries of the log in `err` without their date and time; a line
// without them continues the entry before it (multi-line replies in the
// client's debug lines).
std::vector<std::string> LogEntries(const std::string& err);

// The lines of `lines` that start with `start`.
std::vector<std::string> Only(const std::vector<std::string>& lines,
                              const std::string& start);

// `text` as a POSIX extended regular expression that matches it literally
// (for the death tests' expected standard error).
std::string Literal(const std::string& text);

}  // namespace testing_util
