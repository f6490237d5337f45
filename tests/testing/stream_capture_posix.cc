#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "testing/stream_capture.h"

namespace testing_util {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

int Fd(Stream s) { return s == Stream::kOutput ? 1 : 2; }

}  // namespace

StreamCapture::StreamCapture(Stream stream) : stream_(stream) {
  std::string name =
      (std::filesystem::temp_directory_path() / "vornatch-capture-XXXXXX").string();
  int file = ::mkostemp(name.data(), O_CLOEXEC);
  if (file < 0) Fail("mkostemp " + name);
  ::unlink(name.c_str());
  int saved = ::fcntl(Fd(stream_), F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::dup2(file, Fd(stream_)) < 0) {
    int e = errno;
    if (saved >= 0) ::close(saved);
    ::close(file);
    errno = e;
    Fail("capturing a standard stream");
  }
  file_ = file;
  saved_ = saved;
}

StreamCapture::~StreamCapture() {
  Restore();
  ::close(static_cast<int>(file_));
}

std::string StreamCapture::Text() {
  Restore();
  std::string s;
  char buf[4096];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(static_cast<int>(file_), buf, sizeof buf, at);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return s;
}

void StreamCapture::Restore() {
  if (restored_) return;
  restored_ = true;
  ::dup2(static_cast<int>(saved_), Fd(stream_));
  ::close(static_cast<int>(saved_));
}

}  // namespace testing_util
