/*
 * Builds whole-buffer sending and reading to end of stream on the platform's single calls SendSome
 * and ReceiveSome.
 */
#include "testing/sockets.h"

namespace testing_util {

bool SendAll(SocketHandle s, std::string_view bytes) {
  while (!bytes.empty()) {
    long n = SendSome(s, bytes);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string ReceiveAll(SocketHandle s) {
  std::string out;
  char buf[4096];
  // A failure ends the read like end of stream; what arrived is returned.
  for (long n; (n = ReceiveSome(s, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace testing_util
