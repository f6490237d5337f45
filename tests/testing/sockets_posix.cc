/*
 * Implements the socket helpers with POSIX calls, for IPv4 only. Bind creates and binds the socket
 * that ListenTcp and RefusingPort build on. Every failing step closes its descriptor and throws
 * through ThrowSystemError with the errno of that step.
 */
#include "testing/sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testing_util {
namespace {

// Throws for any text inet_pton cannot read as dotted IPv4, such as a host name or an IPv6
// address.
sockaddr_in Ipv4(const std::string& address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + address);
  return sa;
}

// Binds a new socket to address:port; the port it got goes to *bound_port.
SocketHandle Bind(const std::string& address, int port, bool reuse, int* bound_port) {
  sockaddr_in sa = Ipv4(address, port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowSystemError("socket");
  int one = 1;
  socklen_t len = sizeof sa;
  // Names the requested port, so a failure for port 0 reads "address:0".
  const std::string where = address + ":" + std::to_string(port);
  if (reuse && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    ::close(fd);
    ThrowSystemError("SO_REUSEADDR on " + where);
  }
  // getsockname fills sa again, so a request for port 0 yields the port the system chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    // errno is saved across close, which may change it, so the thrown text tells why bind or
    // getsockname failed.
    int e = errno;
    ::close(fd);
    errno = e;
    ThrowSystemError("bind " + where);
  }
  *bound_port = ntohs(sa.sin_port);
  return fd;
}

}  // namespace

void ThrowSystemError(const std::string& what) {
  // strerror reads errno, so callers throw before any other call can change it.
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

SocketHandle ListenTcp(const std::string& address, int port, int backlog, int* bound_port) {
  // SO_REUSEADDR: a fixed port is free again at once after the previous
  // test's connections, which may still wait in TIME_WAIT.
  int fd = static_cast<int>(Bind(address, port, true, bound_port));
  if (::listen(fd, backlog) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    ThrowSystemError("listen " + address + ":" + std::to_string(*bound_port));
  }
  return fd;
}

SocketHandle ConnectWithoutWaiting(const std::string& address, int port) {
  sockaddr_in sa = Ipv4(address, port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowSystemError("socket");
  // EINPROGRESS is the usual answer of a non-blocking connect; whether the connection completes is
  // left to the caller.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    int e = errno;
    ::close(fd);
    errno = e;
    ThrowSystemError("connect " + address + ":" + std::to_string(port));
  }
  return fd;
}

SocketHandle Accept(SocketHandle listener) {
  for (;;) {
    int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // EINTR retries; any other failure throws.
    if (errno != EINTR) ThrowSystemError("accept");
  }
}

void CloseSocket(SocketHandle s) { ::close(static_cast<int>(s)); }

long SendSome(SocketHandle s, std::string_view bytes) {
  for (;;) {
    // MSG_NOSIGNAL makes a closed peer give -1 with EPIPE instead of raising SIGPIPE; only EINTR
    // is retried.
    ssize_t n = ::send(static_cast<int>(s), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

long ReceiveSome(SocketHandle s, char* buf, size_t cap) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(s), buf, cap, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void ShrinkReceiveBuffer(SocketHandle s) {
  int size = 1;  // the system rounds it up to its least
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Without SO_REUSEADDR, so that no other socket can bind the port meanwhile.
RefusingPort::RefusingPort(const std::string& address)
    : fd_(Bind(address, 0, false, &port_)) {}

// Closing frees the port, after which connections to it are no longer sure to be refused.
RefusingPort::~RefusingPort() { CloseSocket(fd_); }

}  // namespace testing_util
