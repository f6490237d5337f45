// Loopback sockets for setting up tests. A step that fails throws
// std::runtime_error naming the step and the system's reason: the test stops
// there with that text instead of failing later for no visible reason.
#pragma once

#include <string>

namespace testing_util {

// A TCP listener on `address`:`port` (0: a free port the system picks) with
// this backlog. *bound_port gets the port it listens on.
int ListenTcp(const std::string& address, int port, int backlog, int* bound_port);

// A port on `address` where connections are refused: a socket is bound to
// it and does not listen. As long as the object lives, nothing else can
// take the port, so the refusal is certain.
class RefusingPort {
 public:
  explicit RefusingPort(const std::string& address = "127.0.0.1");
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Throws std::runtime_error("<what>: <the text of errno>").
[[noreturn]] void ThrowSystemError(const std::string& what);

}  // namespace testing_util
