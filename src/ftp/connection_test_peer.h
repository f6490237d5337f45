// For tests only: a Connection's conversation steps, so that a test can hold
// a conversation one command at a time and see the debug lines it writes.
#pragma once

#include <string_view>

#include "ftp/ftp.h"

namespace ftp {

class ConnectionTestPeer {
 public:
  explicit ConnectionTestPeer(Connection* c) : c_(c) {}

  template <typename... Args>
  Reply Cmd(int exp, std::string_view format, const Args&... args) {
    return c_->Cmd(exp, format, args...);
  }
  Reply readReply(int exp) { return c_->readReply(exp); }
  template <typename... V>
  void debug(const V&... v) {
    c_->debug(v...);
  }
  template <typename... V>
  void debugf(std::string_view format, const V&... v) {
    c_->debugf(format, v...);
  }

 private:
  Connection* c_;
};

}  // namespace ftp
