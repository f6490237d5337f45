#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <stdexcept>

#include "base/win32.h"
#include "testing/sockets.h"

namespace testing_util {
namespace {

SOCKET Native(SocketHandle s) { return static_cast<SOCKET>(s); }

sockaddr_in Ipv4(const std::string& address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(port));
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + address);
  return sa;
}

// Winsock is ready for whoever asks first; it stays for the process.
void Startup() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

SocketHandle Bind(const std::string& address, int port, int* bound_port) {
  Startup();
  sockaddr_in sa = Ipv4(address, port);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) ThrowSystemError("socket");
  int len = sizeof sa;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    int e = ::WSAGetLastError();
    ::closesocket(s);
    ::WSASetLastError(e);
    ThrowSystemError("bind " + address + ":" + std::to_string(port));
  }
  *bound_port = ntohs(sa.sin_port);
  return static_cast<SocketHandle>(s);
}

}  // namespace

void ThrowSystemError(const std::string& what) {
  throw std::runtime_error(what + ": " + base::ErrorText(::WSAGetLastError()));
}

SocketHandle ListenTcp(const std::string& address, int port, int backlog, int* bound_port) {
  SocketHandle s = Bind(address, port, bound_port);
  if (::listen(Native(s), backlog) != 0) {
    CloseSocket(s);
    ThrowSystemError("listen " + address + ":" + std::to_string(*bound_port));
  }
  return s;
}

SocketHandle ConnectWithoutWaiting(const std::string& address, int port) {
  Startup();
  sockaddr_in sa = Ipv4(address, port);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) ThrowSystemError("socket");
  u_long nonblocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonblocking);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    int e = ::WSAGetLastError();
    ::closesocket(s);
    ::WSASetLastError(e);
    ThrowSystemError("connect " + address + ":" + std::to_string(port));
  }
  return static_cast<SocketHandle>(s);
}

SocketHandle Accept(SocketHandle listener) {
  SOCKET s = ::accept(Native(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) ThrowSystemError("accept");
  return static_cast<SocketHandle>(s);
}

void CloseSocket(SocketHandle s) { ::closesocket(Native(s)); }

long SendSome(SocketHandle s, std::string_view bytes) {
  int n = ::send(Native(s), bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)),
                 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long ReceiveSome(SocketHandle s, char* buf, size_t cap) {
  int n = ::recv(Native(s), buf, static_cast<int>(std::min<size_t>(cap, 1 << 20)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void ShrinkReceiveBuffer(SocketHandle s) {
  int size = 1;
  ::setsockopt(Native(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
}

RefusingPort::RefusingPort(const std::string& address) : fd_(Bind(address, 0, &port_)) {}

RefusingPort::~RefusingPort() { CloseSocket(fd_); }

}  // namespace testing_util
