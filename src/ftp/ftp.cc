#include "ftp/ftp.h"

namespace ftp {

base::Status Init() {
  static const base::Status status = net::Init();
  return status;
}

}  // namespace ftp
