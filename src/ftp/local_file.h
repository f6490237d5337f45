// The local file of a download. A download is written to a temporary file
// beside its final name and only renamed to that name once it is complete,
// so a name in the backup folder always holds one whole copy: a failed,
// interrupted or killed download never leaves a cut-short file there, nor
// touches a file already there. Failure texts name the final path.
// The POSIX implementation is local_file_posix.cc.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"

namespace ftp {

class LocalFile {
 public:
  LocalFile() = default;
  // Closes the file; an unpublished temporary file is removed.
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // Opens a new, empty temporary file in `folder` that Publish() will put in
  // place as `folder`/`name`. Its own name (".vornatch-<random>.part") is
  // short whatever `name` is, and it is created exclusively, so it never
  // takes over another file.
  base::Status CreateTemporary(const std::string& folder, const std::string& name);
  // Opens `path` itself for writing, creating it or cutting it to length 0
  // (no temporary file; for writing to special files).
  base::Status Create(const std::string& path);
  // Writes all of `data`.
  base::Status Write(const char* data, size_t size);
  // The failure of a write to this file, from the platform's error number.
  base::Status WriteFailure(int err) const;
  // The platform's descriptor, for moving bytes without copying them.
  int native_handle() const { return fd_; }
  // Closes the temporary file and renames it over its final name, replacing
  // a file there. On failure the temporary file is removed.
  base::Status Publish();
  // Closes the file (removing an unpublished temporary one); closing a
  // closed one succeeds.
  base::Status Close();

 private:
  int fd_ = -1;
  std::string path_;  // the final name
  std::string temp_;  // the temporary file while it exists, else empty
};

}  // namespace ftp
