// Small helpers that every POSIX implementation file needs: the system's
// text for an error number, and writing a whole buffer to a descriptor.
// The implementation is posix_util.cc, built only on POSIX systems.
#pragma once

#include <cstddef>
#include <string>

namespace base {

// The system's text for error number `err`, e.g. "No such file or
// directory". Safe to call from several threads at once.
std::string ErrnoText(int err);

// Writes all `size` bytes at `data` to `fd`, going on after interruptions
// and short writes. 0 once everything is written, else the error number of
// the write that failed (EIO for one that wrote nothing).
int WriteAll(int fd, const char* data, size_t size);
// The same for a socket: a peer that has gone away is the error EPIPE, not
// a SIGPIPE that ends the process.
int SendAll(int fd, const char* data, size_t size);

}  // namespace base
