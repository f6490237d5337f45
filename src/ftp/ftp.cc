#include "ftp/ftp.h"

#include <mutex>

#include "base/process.h"
#include "base/text.h"
#include "ftp/pasv.h"

namespace ftp {

const PassivePattern* passiveRegexp = nullptr;

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    check(net::Init());
    static const PassivePattern pattern(6);
    passiveRegexp = &pattern;
  });
}

void check(const base::Status& e) {
  if (e.ok()) return;
  // The text may quote a server's reply.
  base::Log("FATAL:" + base::Printable(e.text()));
  base::ExitNow(1);
}

}  // namespace ftp
