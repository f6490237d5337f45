// Windows has no splice: every download goes through the buffer (copy.cc).
#include "ftp/copy.h"

namespace ftp {

Copier::~Copier() = default;

base::Status Copier::Copy(net::Socket& from, LocalFile& to) {
  return CopyThroughBuffer(from, to);
}

}  // namespace ftp
