// Capturing what this process writes to standard error, for tests of code
// that logs there.
#pragma once

#include <string>

namespace testing_util {

// Sends this process's standard error to a file while alive; Text() gives
// what was written. Throws std::runtime_error when it cannot be set up.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Ends the capture (at the first call) and returns the text.
  std::string Text();

 private:
  void Restore();
  int file_ = -1;   // the capture file, already unlinked
  int saved_ = -1;  // the original standard error until restored
};

}  // namespace testing_util
