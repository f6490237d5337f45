#include <fcntl.h>
#include <unistd.h>

#include "base/posix_util.h"
#include "testing/output_files.h"

namespace testing_util {

DiskFile::DiskFile(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}

DiskFile::~DiskFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status DiskFile::Write(const char* data, size_t size) {
  if (int err = base::WriteAll(fd_, data, size); err != 0) return WriteFailure(err);
  return {};
}

base::Status DiskFile::WriteFailure(int err) const {
  return base::Status::Error("write " + path_ + ": " + base::ErrnoText(err));
}

}  // namespace testing_util
