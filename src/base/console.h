// The console: standard output and standard error written without user-space
// buffering (each call is on its stream when it returns, so a stop from any
// thread loses nothing already printed), and line reading from standard input.
// The POSIX implementation is console_posix.cc.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "base/status.h"

namespace base {

// Write all of `text` to standard output / standard error. A single call is
// a single write where the system allows it.
void Print(std::string_view text);
void WriteStderr(std::string_view text);

// The local calendar time now, and of a given time.
std::tm LocalNow();
std::tm LocalTimeOf(std::time_t t);

// A buffered reader over standard input (4096-byte buffer).
class StdinReader {
 public:
  // Reads everything up to and including the next line feed into `line`.
  // Input that ends before a line feed fails with "EOF"; the partial text is
  // dropped. Any other read failure carries the system's text.
  Status ReadLine(std::string* line);

 private:
  char buf_[4096];
  size_t pos_ = 0, end_ = 0;
};

}  // namespace base
