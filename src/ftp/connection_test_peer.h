// For tests only: a Connection's conversation steps, so that a test can hold
// a conversation one command at a time.
#pragma once

#include <string_view>

#include "ftp/connection.h"

namespace ftp {

class ConnectionTestPeer {
 public:
  explicit ConnectionTestPeer(Connection* c) : c_(c) {}

  Reply Cmd(int exp, std::string_view line) { return c_->Cmd(exp, line); }
  Reply readReply(int exp) { return c_->readReply(exp); }

 private:
  Connection* c_;
};

}  // namespace ftp
