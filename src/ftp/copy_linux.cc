#include "ftp/copy.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace ftp {
namespace {

// A new pipe holds 64 KiB; one splice asks for no more than the pipe holds,
// so a pipe emptied after every fill never blocks the socket side.
constexpr size_t kChunk = 64 * 1024;
// A download that fills the pipe is a large one: its pipe grows to this
// size, so a gigabyte takes a thousand round trips instead of sixteen
// thousand. Small downloads never grow it, and the growth may be refused
// (per-user pipe limits): the copy then goes on at the old size.
constexpr size_t kLargePipe = 1024 * 1024;

// Writes the `left` bytes waiting in the pipe's read end `from` to `to`,
// through `buffer`.
base::Status DrainPipe(int from, size_t left, store::OutputFile& to, std::vector<char>& buffer) {
  if (buffer.empty()) buffer.resize(kChunk);
  while (left > 0) {
    ssize_t got = ::read(from, buffer.data(), std::min(left, buffer.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return net::ReadFailure(got < 0 ? errno : EIO);
    if (base::Status st = to.Write(buffer.data(), static_cast<size_t>(got)); !st.ok())
      return st;
    left -= static_cast<size_t>(got);
  }
  return {};
}

}  // namespace

// Splice moves bytes only between a pipe and something else: the pipe sits
// between the socket and the file.
struct Copier::Kernel {
  Kernel() = default;
  ~Kernel() {
    for (int fd : pipe)
      if (fd >= 0) ::close(fd);
  }
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  int pipe[2] = {-1, -1};
  size_t size = 0;          // what the pipe holds; one splice asks for that
  bool grow_tried = false;  // the pipe was filled once and asked to grow
};

Copier::Copier(bool in_kernel) : in_kernel_(in_kernel) {}

Copier::~Copier() = default;

void Copier::ResetKernel() { kernel_.reset(); }

base::Status Copier::CopyInKernel(net::Socket& from, store::OutputFile& to, bool* refused) {
  if (!kernel_) {
    auto k = std::make_unique<Kernel>();
    if (::pipe2(k->pipe, O_CLOEXEC) != 0) {
      *refused = true;  // e.g. out of descriptors: the buffer needs none
      return {};
    }
    int size = ::fcntl(k->pipe[1], F_GETPIPE_SZ);
    k->size = size > 0 ? std::min(static_cast<size_t>(size), kChunk) : 4096;
    kernel_ = std::move(k);
  }
  Kernel& k = *kernel_;
  bool moved_any = false, wrote_any = false;
  for (;;) {
    ssize_t got = ::splice(from.native_handle(), nullptr, k.pipe[1], nullptr, k.size,
                           SPLICE_F_MOVE);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (!moved_any && (errno == EINVAL || errno == ENOSYS)) {
        *refused = true;
        return {};
      }
      // A stall limit shows here too: the splice waits it out and fails
      // with EAGAIN.
      return from.ReadFailure(errno);
    }
    if (got == 0) return {};
    moved_any = true;
    if (static_cast<size_t>(got) == k.size && !k.grow_tried) {
      k.grow_tried = true;
      int size = ::fcntl(k.pipe[1], F_SETPIPE_SZ, static_cast<int>(kLargePipe));
      if (size > 0) k.size = static_cast<size_t>(size);
    }
    for (size_t left = static_cast<size_t>(got); left > 0;) {
      ssize_t put = ::splice(k.pipe[0], nullptr, to.native_handle(), nullptr, left,
                             SPLICE_F_MOVE);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EINVAL && !wrote_any) {
        // This file system takes no splice: hand over what the pipe holds
        // and go on through the buffer.
        *refused = true;
        return DrainPipe(k.pipe[0], left, to, buffer_);
      }
      if (put <= 0) return to.WriteFailure(put < 0 ? errno : EIO);
      to.WroteThroughHandle(static_cast<uint64_t>(put));
      left -= static_cast<size_t>(put);
      wrote_any = true;
    }
  }
}

}  // namespace ftp
