#include "ftp/copy.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace ftp {
namespace {

// The most one splice asks for: the default pipe capacity, so that a pipe
// emptied after every fill never blocks the socket side.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

Copier::~Copier() { ClosePipe(); }

void Copier::ClosePipe() {
  for (int& fd : pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

base::Status Copier::Copy(net::Socket& from, LocalFile& to) {
  if (!no_splice_) {
    bool refused = false;
    base::Status st = CopyThroughPipe(from, to, &refused);
    if (!refused || !st.ok()) return st;
    // Every byte so far is in the file: the download goes on through the
    // buffer.
    no_splice_ = true;
    ClosePipe();
  }
  return CopyThroughBuffer(from, to);
}

base::Status Copier::CopyThroughPipe(net::Socket& from, LocalFile& to,
                                     bool* refused) {
  if (pipe_[0] < 0 && ::pipe2(pipe_, O_CLOEXEC) != 0) {
    *refused = true;  // e.g. out of descriptors: the buffer needs none
    return {};
  }
  bool moved_any = false, wrote_any = false;
  for (;;) {
    ssize_t got = ::splice(from.native_handle(), nullptr, pipe_[1], nullptr,
                           kChunk, SPLICE_F_MOVE);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (!moved_any && (errno == EINVAL || errno == ENOSYS)) {
        *refused = true;
        return {};
      }
      return net::ReadFailure(errno);
    }
    if (got == 0) return {};
    moved_any = true;
    for (size_t left = static_cast<size_t>(got); left > 0;) {
      ssize_t put = ::splice(pipe_[0], nullptr, to.native_handle(), nullptr,
                             left, SPLICE_F_MOVE);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EINVAL && !wrote_any) {
        // This file system takes no splice: hand over what the pipe holds
        // and go on through the buffer.
        *refused = true;
        return DrainPipe(left, to);
      }
      if (put <= 0) {
        int err = put < 0 ? errno : EIO;
        // Bytes still in the pipe would open the next download: drop it.
        ClosePipe();
        return to.WriteFailure(err);
      }
      left -= static_cast<size_t>(put);
      wrote_any = true;
    }
  }
}

base::Status Copier::DrainPipe(size_t left, LocalFile& to) {
  if (buffer_.empty()) buffer_.resize(kChunk);
  while (left > 0) {
    ssize_t got = ::read(pipe_[0], buffer_.data(), std::min(left, buffer_.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return net::ReadFailure(got < 0 ? errno : EIO);
    if (base::Status st = to.Write(buffer_.data(), static_cast<size_t>(got)); !st.ok())
      return st;
    left -= static_cast<size_t>(got);
  }
  return {};
}

base::Status Copier::CopyThroughBuffer(net::Socket& from, LocalFile& to) {
  if (buffer_.empty()) buffer_.resize(kChunk);
  for (;;) {
    size_t got = 0;
    if (base::Status st = from.Read(buffer_.data(), buffer_.size(), &got); !st.ok())
      return st;
    if (got == 0) return {};
    if (base::Status st = to.Write(buffer_.data(), got); !st.ok()) return st;
  }
}

}  // namespace ftp
