#include "ftp/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/win32.h"

namespace ftp::net {
namespace {

base::Status Fail(std::string_view what, int err) {
  return base::Status::Error(
      fmt::format("{}: {}", what, base::ErrorText(static_cast<unsigned long>(err))));
}

SOCKET Handle(NativeHandle h) { return static_cast<SOCKET>(h); }

// Not inherited by programs the process starts (like SOCK_CLOEXEC).
SOCKET NewSocket(int family, int type, int protocol) {
  return ::WSASocketW(family, type, protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void CloseKeepError(SOCKET s) {
  int saved = ::WSAGetLastError();
  ::closesocket(s);
  ::WSASetLastError(saved);
}

void SetPort(sockaddr_storage* ss, int port) {
  if (ss->ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(ss)->sin6_port = htons(static_cast<u_short>(port));
  else
    reinterpret_cast<sockaddr_in*>(ss)->sin_port = htons(static_cast<u_short>(port));
}

std::string Text(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(in->sin_port));
}

bool SetBlocking(SOCKET s, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  return ::ioctlsocket(s, FIONBIO, &nonblocking) == 0;
}

}  // namespace

base::Status Init() {
  WSADATA data;
  int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (rc != 0) return Fail("WSAStartup", rc);
  return {};
}

base::Status ReadFailure(int err) { return Fail("read", err); }

Socket::~Socket() { (void)Close(); }

Socket::Socket(Socket&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), peer_(o.peer_) {}

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    (void)Close();
    fd_ = std::exchange(o.fd_, -1);
    peer_ = o.peer_;
  }
  return *this;
}

base::Status Socket::Read(char* buf, size_t cap, size_t* n) {
  int got = ::recv(Handle(fd_), buf, static_cast<int>(std::min<size_t>(cap, INT_MAX)), 0);
  if (got == SOCKET_ERROR) return ReadFailure(::WSAGetLastError());
  *n = static_cast<size_t>(got);
  return {};
}

// Windows has no SIGPIPE: a peer that went away is a failed send.
base::Status Socket::Write(const char* data, size_t size) {
  while (size > 0) {
    int put = ::send(Handle(fd_), data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
    if (put == SOCKET_ERROR) return Fail("write", ::WSAGetLastError());
    data += put;
    size -= static_cast<size_t>(put);
  }
  return {};
}

base::Status Socket::Close() {
  if (fd_ == -1) return {};
  SOCKET s = Handle(std::exchange(fd_, -1));
  if (::closesocket(s) != 0) return Fail("close", ::WSAGetLastError());
  return {};
}

base::Status Dial(const std::string& host, const std::string& port, Socket* s) {
  std::string target = host + ":" + port;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  // The wide call: a host name from the project file is UTF-8.
  int rc = ::GetAddrInfoW(base::Widen(host).c_str(), base::Widen(port).c_str(), &hints,
                          &list);
  if (rc != 0) return Fail("dial " + target, rc);
  base::Status last = base::Status::Error(fmt::format("dial {}: no address", target));
  for (ADDRINFOW* ai = list; ai; ai = ai->ai_next) {
    SOCKET fd = NewSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd == INVALID_SOCKET) {
      last = Fail("dial " + target, ::WSAGetLastError());
      continue;
    }
    if (::connect(fd, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
      *s = Socket();
      s->fd_ = static_cast<NativeHandle>(fd);
      static_assert(sizeof(sockaddr_storage) <= sizeof s->peer_.raw);
      std::memcpy(s->peer_.raw.data(), ai->ai_addr, ai->ai_addrlen);
      s->peer_.len = static_cast<unsigned>(ai->ai_addrlen);
      ::FreeAddrInfoW(list);  // only now: ai points into the list
      return {};
    }
    last = Fail("dial " + target, ::WSAGetLastError());
    ::closesocket(fd);
  }
  ::FreeAddrInfoW(list);
  return last;
}

// SO_SNDTIMEO does not bound connect on Windows: the connect runs
// non-blocking, WSAPoll waits for it, and the stream is made blocking again.
base::Status DialTimeout(const Address& a, int port,
                         std::chrono::milliseconds timeout, Socket* s) {
  sockaddr_storage ss{};
  std::memcpy(&ss, a.raw.data(), a.len);
  SetPort(&ss, port);
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  std::string what = "dial " + Text(sa);

  SOCKET fd = NewSocket(ss.ss_family, SOCK_STREAM, 0);
  if (fd == INVALID_SOCKET) return Fail(what, ::WSAGetLastError());
  Socket sock;
  sock.fd_ = static_cast<NativeHandle>(fd);  // closed on every failure below
  std::memcpy(sock.peer_.raw.data(), &ss, a.len);
  sock.peer_.len = a.len;

  if (!SetBlocking(fd, false)) return Fail(what, ::WSAGetLastError());
  if (::connect(fd, sa, static_cast<int>(a.len)) != 0) {
    int err = ::WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return Fail(what, err);
    WSAPOLLFD p{};
    p.fd = fd;
    p.events = POLLWRNORM;
    auto ms = std::clamp<int64_t>(timeout.count(), 0, INT_MAX);
    int r = ::WSAPoll(&p, 1, static_cast<INT>(ms));
    if (r == SOCKET_ERROR) return Fail(what, ::WSAGetLastError());
    // Some Windows versions never report a refused connect to WSAPoll: the
    // socket's own error is the answer, whatever the poll said.
    int so_error = 0;
    int len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0)
      return Fail(what, ::WSAGetLastError());
    if (so_error != 0) return Fail(what, so_error);
    if (r == 0)
      return base::Status::Error(fmt::format("{}: no connection within {}ms",
                                             what, timeout.count()));
  }
  if (!SetBlocking(fd, true)) return Fail(what, ::WSAGetLastError());
  *s = std::move(sock);
  return {};
}

// Windows has no socketpair: a listener on a loopback port takes one
// connection and goes away.
base::Status SocketPair(Socket* a, Socket* b) {
  SOCKET listener = NewSocket(AF_INET, SOCK_STREAM, 0);
  if (listener == INVALID_SOCKET) return Fail("socketpair", ::WSAGetLastError());
  Socket hold_listener;
  hold_listener.fd_ = static_cast<NativeHandle>(listener);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // Exclusive: no other program can bind the port and take the connection.
  BOOL on = TRUE;
  if (::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::listen(listener, 1) != 0)
    return Fail("socketpair", ::WSAGetLastError());

  Socket client;
  SOCKET c = NewSocket(AF_INET, SOCK_STREAM, 0);
  if (c == INVALID_SOCKET) return Fail("socketpair", ::WSAGetLastError());
  client.fd_ = static_cast<NativeHandle>(c);
  if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Fail("socketpair", ::WSAGetLastError());
  sockaddr_in mine{};
  int mine_len = sizeof mine;
  if (::getsockname(c, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0)
    return Fail("socketpair", ::WSAGetLastError());
  // Another local program may connect first: take only our own connection.
  for (;;) {
    sockaddr_in from{};
    int from_len = sizeof from;
    SOCKET server = ::accept(listener, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (server == INVALID_SOCKET) return Fail("socketpair", ::WSAGetLastError());
    if (from.sin_port == mine.sin_port && from.sin_addr.s_addr == mine.sin_addr.s_addr) {
      *a = std::move(client);
      *b = Socket();
      b->fd_ = static_cast<NativeHandle>(server);
      return {};
    }
    CloseKeepError(server);
  }
}

std::string AddressText(const Address& a, int port) {
  sockaddr_storage ss{};
  std::memcpy(&ss, a.raw.data(), a.len);
  SetPort(&ss, port);
  return Text(reinterpret_cast<sockaddr*>(&ss));
}

}  // namespace ftp::net
