#include "ftp/ftp.h"

#include "ftp/net.h"

namespace ftp {

base::Status Init() {
  static const base::Status status = net::Init();
  return status;
}

}  // namespace ftp
