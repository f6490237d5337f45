// Files for the FTP client to write downloads into, without the store's
// temporary files: bytes kept in memory (a full disk at byte N on demand),
// and on POSIX a file opened on a path of the test's own (such as
// /dev/full), with its descriptor for the kernel's way of copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/native_handle.h"
#include "base/status.h"
#include "store/output_file.h"

namespace testing_util {

class MemoryFile final : public store::OutputFile {
 public:
  // A write past `room` bytes stores what fits and fails, as a full disk.
  explicit MemoryFile(size_t room = SIZE_MAX) : room_(room) {}
  base::Status Write(const char* data, size_t size) override;
  base::NativeHandle native_handle() const override { return base::kNoHandle; }
  void WroteThroughHandle(uint64_t) override {}
  base::Status WriteFailure(int err) const override;
  const std::string& bytes() const { return bytes_; }

 private:
  size_t room_;
  std::string bytes_;
};

#ifndef _WIN32
class DiskFile final : public store::OutputFile {
 public:
  // Opens `path` for writing, creating it or cutting it to length 0; ok()
  // tells whether that worked.
  explicit DiskFile(const std::string& path);
  ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  base::Status Write(const char* data, size_t size) override;
  base::NativeHandle native_handle() const override { return fd_; }
  void WroteThroughHandle(uint64_t n) override { through_handle_ += n; }
  base::Status WriteFailure(int err) const override;
  // Bytes the kernel moved in through the handle.
  uint64_t through_handle() const { return through_handle_; }

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t through_handle_ = 0;
};
#endif

}  // namespace testing_util
