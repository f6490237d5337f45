// The choice between the kernel's way and the buffer, and the buffer itself:
// the portable way for download bytes, through one buffer of this process.
#include "ftp/copy.h"

namespace ftp {
namespace {

// As large as the pipe a splice fills (copy_linux.cc): one read asks for no
// more than this.
constexpr size_t kBuffer = 64 * 1024;

}  // namespace

base::Status Copier::Copy(net::Socket& from, store::OutputFile& to) {
  // Through the buffer until the file gives a handle (it may, once it has
  // grown), then in the kernel.
  bool ended = false;
  if (base::Status st = CopyThroughBuffer(from, to, /*until_handle=*/true, &ended); !st.ok())
    return st;
  if (ended) return {};
  bool refused = false;
  base::Status st = CopyInKernel(from, to, &refused);
  if (!st.ok()) {
    // A failure may leave bytes of this download in the kernel's state (a
    // write that failed while splicing, or while draining the pipe): they
    // would open the next download of the connection. Every failure drops
    // them, here alone.
    ResetKernel();
    return st;
  }
  if (!refused) return st;
  // Every byte so far is in the file: this download and the later ones go
  // on through the buffer.
  in_kernel_ = false;
  ResetKernel();
  return CopyThroughBuffer(from, to, /*until_handle=*/false, &ended);
}

base::Status Copier::CopyThroughBuffer(net::Socket& from, store::OutputFile& to,
                                       bool until_handle, bool* ended) {
  if (buffer_.empty()) buffer_.resize(kBuffer);
  for (;;) {
    if (until_handle && in_kernel_ && to.native_handle() != base::kNoHandle) return {};
    size_t got = 0;
    if (base::Status st = from.Read(buffer_.data(), buffer_.size(), &got); !st.ok())
      return st;
    if (got == 0) {
      *ended = true;
      return {};
    }
    if (base::Status st = to.Write(buffer_.data(), got); !st.ok()) return st;
  }
}

}  // namespace ftp
