// Capturing what this process writes to its standard output or standard
// error, for unit tests of code that prints or logs there. On both
// platforms: POSIX redirects the descriptor (stream_capture_posix.cc),
// Windows the standard handle (stream_capture_win32.cc).
#pragma once

#include <cstdint>
#include <string>

namespace testing_util {

enum class Stream { kOutput, kError };

// Sends the stream to a file while alive; Text() gives what was written.
// Throws std::runtime_error when it cannot be set up.
class StreamCapture {
 public:
  explicit StreamCapture(Stream stream);
  ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  // Ends the capture (at the first call) and returns the text.
  std::string Text();

 private:
  void Restore();
  Stream stream_;
  // The capture file, and the stream's own until restored: descriptors
  // (POSIX) or HANDLEs (Windows).
  intptr_t file_ = -1;
  intptr_t saved_ = -1;
  bool restored_ = false;
};

}  // namespace testing_util
