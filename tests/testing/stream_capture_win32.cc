#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "testing/stream_capture.h"

namespace testing_util {
namespace {

DWORD Which(Stream s) { return s == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE; }

}  // namespace

StreamCapture::StreamCapture(Stream stream) : stream_(stream) {
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  if (::GetTempPathW(MAX_PATH, dir) == 0 || ::GetTempFileNameW(dir, L"vnc", 0, name) == 0)
    throw std::runtime_error("no temporary file for a capture");
  HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a capture file");
  saved_ = reinterpret_cast<intptr_t>(::GetStdHandle(Which(stream_)));
  ::SetStdHandle(Which(stream_), file);
  file_ = reinterpret_cast<intptr_t>(file);
}

StreamCapture::~StreamCapture() {
  Restore();
  ::CloseHandle(reinterpret_cast<HANDLE>(file_));
}

std::string StreamCapture::Text() {
  Restore();
  HANDLE file = reinterpret_cast<HANDLE>(file_);
  ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  std::string s;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(file, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
  return s;
}

void StreamCapture::Restore() {
  if (restored_) return;
  restored_ = true;
  ::SetStdHandle(Which(stream_), reinterpret_cast<HANDLE>(saved_));
}

}  // namespace testing_util
