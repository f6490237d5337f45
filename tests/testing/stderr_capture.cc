#include "testing/stderr_capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace testing_util {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

StderrCapture::StderrCapture() {
  std::string name =
      (std::filesystem::temp_directory_path() / "vornatch-stderr-XXXXXX").string();
  file_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (file_ < 0) Fail("mkostemp " + name);
  ::unlink(name.c_str());
  saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || ::dup2(file_, 2) < 0) {
    int e = errno;
    if (saved_ >= 0) ::close(saved_);
    ::close(file_);
    errno = e;
    Fail("capturing standard error");
  }
}

StderrCapture::~StderrCapture() {
  Restore();
  ::close(file_);
}

std::string StderrCapture::Text() {
  Restore();
  std::string s;
  char buf[4096];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(file_, buf, sizeof buf, at);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return s;
}

void StderrCapture::Restore() {
  if (saved_ < 0) return;
  ::dup2(saved_, 2);
  ::close(saved_);
  saved_ = -1;
}

}  // namespace testing_util
