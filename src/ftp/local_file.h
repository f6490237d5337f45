// A local file written by a download: created (or cut to length 0), written
// and closed, with the path in every failure's text. Closed when destroyed.
// The POSIX implementation is local_file_posix.cc.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"

namespace ftp {

class LocalFile {
 public:
  LocalFile() = default;
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // Opens `path` for writing, creating it or cutting it to length 0.
  base::Status Create(const std::string& path);
  // Writes all of `data`.
  base::Status Write(const char* data, size_t size);
  // The failure of a write to this file, from the platform's error number.
  base::Status WriteFailure(int err) const;
  // The platform's descriptor, for moving bytes without copying them.
  int native_handle() const { return fd_; }
  // Closes the file; closing a closed one succeeds.
  base::Status Close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace ftp
