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

}  // namespace

Copier::~Copier() { ClosePipe(); }

void Copier::ClosePipe() {
  for (int& fd : pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  grow_tried_ = false;
}

base::Status Copier::Copy(net::Socket& from, LocalFile& to) {
  base::Status st = CopyOnce(from, to);
  // A failure may leave bytes of this download in the pipe (a write that
  // failed while splicing or while draining it): they would open the next
  // download of the connection. Every failure drops the pipe, here alone.
  if (!st.ok()) ClosePipe();
  return st;
}

base::Status Copier::CopyOnce(net::Socket& from, LocalFile& to) {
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
  if (pipe_[0] < 0) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
      *refused = true;  // e.g. out of descriptors: the buffer needs none
      return {};
    }
    int size = ::fcntl(pipe_[1], F_GETPIPE_SZ);
    pipe_size_ = size > 0 ? std::min(static_cast<size_t>(size), kChunk) : 4096;
  }
  bool moved_any = false, wrote_any = false;
  for (;;) {
    ssize_t got = ::splice(from.native_handle(), nullptr, pipe_[1], nullptr,
                           pipe_size_, SPLICE_F_MOVE);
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
    if (static_cast<size_t>(got) == pipe_size_ && !grow_tried_) {
      grow_tried_ = true;
      int size = ::fcntl(pipe_[1], F_SETPIPE_SZ, static_cast<int>(kLargePipe));
      if (size > 0) pipe_size_ = static_cast<size_t>(size);
    }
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
      if (put <= 0) return to.WriteFailure(put < 0 ? errno : EIO);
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

}  // namespace ftp
