// Moves a download's bytes from its data connection into the file the store
// gave for it. This is the one place where download bytes move.
//
// Where the platform can and the file has a handle, the bytes move inside
// the kernel (Linux: socket -> pipe -> file with splice), so they are never
// copied through this process; elsewhere, or when the kernel refuses, they
// go through one 64 KiB buffer. A file may give its handle only once it has
// grown (the store's files do: their first bytes are hashed as they pass),
// so the buffer carries a download until the file gives one.
// Either way memory stays bounded whatever the file's size, and on every way
// out the file holds every byte that arrived, except those a failing write
// could not store. The choice and the buffer are copy.cc; the kernel's way
// and its state are copy_linux.cc (copy_win32.cc has none).
#pragma once

#include <memory>
#include <vector>

#include "base/status.h"
#include "ftp/net.h"
#include "store/output_file.h"

namespace ftp {

// One per Connection: its kernel state (a pipe) or its buffer is made on
// first use and reused by every download of the connection.
class Copier {
 public:
  // `in_kernel` false: always through the buffer (the portable way).
  explicit Copier(bool in_kernel = true);
  ~Copier();
  Copier(const Copier&) = delete;
  Copier& operator=(const Copier&) = delete;

  // Copies until the data connection's end of stream. A read failure is
  // returned as "read: ...", a write failure as the file gives it
  // ("write <path>: ...").
  base::Status Copy(net::Socket& from, store::OutputFile& to);

 private:
  // The state of the kernel's way, defined by the platform's file.
  struct Kernel;

  // The platform's part. CopyInKernel copies through the kernel until the
  // end of the stream; it sets *refused, with every byte so far in `to`,
  // when the kernel will not do it for this file. ResetKernel drops the
  // state and whatever bytes it still holds.
  base::Status CopyInKernel(net::Socket& from, store::OutputFile& to, bool* refused);
  void ResetKernel();

  // Until the end of the stream (*ended), or with `until_handle` until the
  // file gives a handle for the kernel's way, if that way is still open.
  base::Status CopyThroughBuffer(net::Socket& from, store::OutputFile& to, bool until_handle,
                                 bool* ended);

  bool in_kernel_;                  // false once the kernel refused
  std::unique_ptr<Kernel> kernel_;  // made on first use
  std::vector<char> buffer_;
};

}  // namespace ftp
