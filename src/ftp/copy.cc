// The portable way for download bytes: through one buffer of this process.
#include "ftp/copy.h"

namespace ftp {
namespace {

// As large as the pipe a splice fills (copy_linux.cc): one read asks for no
// more than this.
constexpr size_t kBuffer = 64 * 1024;

}  // namespace

base::Status Copier::CopyThroughBuffer(net::Socket& from, LocalFile& to) {
  if (buffer_.empty()) buffer_.resize(kBuffer);
  for (;;) {
    size_t got = 0;
    if (base::Status st = from.Read(buffer_.data(), buffer_.size(), &got); !st.ok())
      return st;
    if (got == 0) return {};
    if (base::Status st = to.Write(buffer_.data(), got); !st.ok()) return st;
  }
}

}  // namespace ftp
