// Loopback sockets for setting up tests, on both platforms (POSIX
// descriptors, Winsock SOCKETs: sockets_posix.cc, sockets_win32.cc). A step
// that fails throws std::runtime_error naming the step and the system's
// reason: the test stops there with that text instead of failing later for
// no visible reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testing_util {

// The platform's socket: a descriptor or a SOCKET.
using SocketHandle = std::intptr_t;

// A TCP listener on `address`:`port` (0: a free port the system picks) with
// this backlog. *bound_port gets the port it listens on.
SocketHandle ListenTcp(const std::string& address, int port, int backlog, int* bound_port);
// A connection to `address`:`port` started and not waited for: it may
// complete in the background, or wait in vain.
SocketHandle ConnectWithoutWaiting(const std::string& address, int port);
// The next connection to `listener`.
SocketHandle Accept(SocketHandle listener);
void CloseSocket(SocketHandle s);
// Sends all of `bytes`; false once the peer is gone.
bool SendAll(SocketHandle s, std::string_view bytes);
// Everything the peer sends until it ends the stream.
std::string ReceiveAll(SocketHandle s);
// The socket's receive buffer, as small as the system allows: a peer that
// never reads fills it, and the sender's window with it, quickly.
void ShrinkReceiveBuffer(SocketHandle s);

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
  SocketHandle fd_ = -1;
  int port_ = 0;
};

// Throws std::runtime_error("<what>: <the system's text of the last socket
// error>").
[[noreturn]] void ThrowSystemError(const std::string& what);

// The platform's single calls that SendAll and ReceiveAll are made of: the
// bytes taken or got (0 at the end of the stream), or -1 on a failure.
long SendSome(SocketHandle s, std::string_view bytes);
long ReceiveSome(SocketHandle s, char* buf, size_t cap);

}  // namespace testing_util
