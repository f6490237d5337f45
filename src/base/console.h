// The console: standard output and standard error written without user-space
// buffering (each call is on its stream when it returns, so a stop from any
// thread loses nothing already printed), and line reading from standard input.
// Line reading is console.cc; the system calls are console_posix.cc and
// console_win32.cc (a Windows console gets and gives UTF-16, converted from
// and to UTF-8 there).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "base/status.h"

namespace base {

// Write all of `text` to standard output / standard error. A single call is
// a single write where the system allows it, and a text of up to 512 bytes
// reaches a pipe or a terminal whole whatever other threads write; a longer
// one holds both streams alone while it is written.
void Print(std::string_view text);
void WriteStderr(std::string_view text);

// Whether standard error is a terminal (a console window on Windows): what
// is redrawn in place there would be noise in a log file or a pipe.
bool StandardErrorIsTerminal();

// Silences every other thread for good: once this returns, only the calling
// thread's writes reach the streams, and any other thread that writes waits
// there until the process ends. Writes already under way end first, so no
// line is cut. For the last words of a process about to end (the stop
// routines, an interruption); a second thread that calls it waits too.
void SilenceOtherThreads();

// The local calendar time now, and of a given time, and how far local time
// is ahead of UTC at `t`, in seconds (negative west of Greenwich).
std::tm LocalNow();
std::tm LocalTimeOf(std::time_t t);
long UtcOffsetOf(std::time_t t);

// A buffered reader over standard input (4096-byte buffer).
class StdinReader {
 public:
  // Reads everything up to and including the next line feed into `line`.
  // Input that ends before a line feed fails with "EOF"; the partial text is
  // dropped. Any other read failure carries the system's text.
  Status ReadLine(std::string* line);

 private:
  // The platform's read of standard input: what it has, up to `size` bytes;
  // *got is 0 at its end.
  static Status ReadSome(char* buf, size_t size, size_t* got);

  char buf_[4096];
  size_t pos_ = 0, end_ = 0;
};

}  // namespace base
