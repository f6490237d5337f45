#include "ftp/local_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "base/posix_util.h"

namespace ftp {

std::string_view RefusedNameChars() { return {}; }

int LocalFile::Open(const std::string& path, bool exclusive, NativeHandle* h) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd;
  do fd = ::open(path.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  *h = fd;
  return 0;
}

bool LocalFile::NameTaken(int err) { return err == EEXIST; }

int LocalFile::WriteAll(NativeHandle h, const char* data, size_t size) {
  return base::WriteAll(h, data, size);
}

int LocalFile::CloseFile(NativeHandle h) {
  // An interrupted close has released the descriptor all the same.
  if (::close(h) != 0 && errno != EINTR) return errno;
  return 0;
}

int LocalFile::RenameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void LocalFile::Remove(const std::string& path) { (void)::unlink(path.c_str()); }

std::string LocalFile::ErrorText(int err) { return base::ErrnoText(err); }

}  // namespace ftp
