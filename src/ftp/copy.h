// Moves a download's bytes from its data connection into the local file.
// This is the one place where download bytes move.
//
// On Linux the bytes go socket -> pipe -> file inside the kernel (splice),
// so they are never copied through this process; elsewhere, or when the
// kernel refuses, they go through one 64 KiB buffer. Either way memory stays
// bounded whatever the file's size, and on every way out the file holds
// every byte that arrived, except those a failing write could not store.
// The buffer path is copy.cc; copy_linux.cc adds splice, copy_win32.cc uses
// the buffer alone.
#pragma once

#include <memory>
#include <vector>

#include "base/status.h"
#include "ftp/local_file.h"
#include "ftp/net.h"

namespace ftp {

// One per Connection: its pipe (or buffer) is made on first use and reused
// by every download of the connection.
class Copier {
 public:
  // `use_pipe` false: always through the buffer (the portable way).
  explicit Copier(bool use_pipe = true) : no_splice_(!use_pipe) {}
  ~Copier();
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  // Copies until the data connection's end of stream. A read failure is
  // returned as "read: ...", a write failure as "write <path>: ...".
  base::Status Copy(net::Socket& from, LocalFile& to);

 private:
  // The copy itself; Copy adds dropping the pipe on failure.
  base::Status CopyOnce(net::Socket& from, LocalFile& to);
  base::Status CopyThroughPipe(net::Socket& from, LocalFile& to, bool* refused);
  base::Status CopyThroughBuffer(net::Socket& from, LocalFile& to);
  // Writes the `left` bytes waiting in the pipe to `to`.
  base::Status DrainPipe(size_t left, LocalFile& to);
  void ClosePipe();

  int pipe_[2] = {-1, -1};
  size_t pipe_size_ = 0;     // what the pipe holds; one splice asks for that
  bool grow_tried_ = false;  // the pipe was filled once and asked to grow
  bool no_splice_ = false;   // the kernel refused: use the buffer from now on
  std::vector<char> buffer_;
};

}  // namespace ftp
