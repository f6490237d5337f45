#include "ftp/ftp.h"

#include "ftp/pasv.h"

namespace ftp {

const PassivePattern* passiveRegexp = nullptr;

base::Status Init() {
  static const base::Status status = [] {
    static const PassivePattern pattern(6);
    passiveRegexp = &pattern;
    return net::Init();
  }();
  return status;
}

}  // namespace ftp
