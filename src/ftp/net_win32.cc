#include "ftp/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

#include "base/win32.h"

namespace ftp::net {
namespace {

static_assert(offsetof(sockaddr_in, sin_port) == Address::kPortAt &&
              offsetof(sockaddr_in6, sin6_port) == Address::kPortAt);
static_assert(sizeof(sockaddr_storage) <= sizeof(Address::raw));

base::Status Fail(std::string_view what, int err) {
  return base::Status::Error(std::string(what) + ": " + ErrorText(err));
}

SOCKET Handle(base::NativeHandle h) { return static_cast<SOCKET>(h); }

// Not inherited by programs the process starts (like SOCK_CLOEXEC).
SOCKET NewSocket(int family, int type, int protocol) {
  return ::WSASocketW(family, type, protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool SetBlocking(SOCKET s, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  return ::ioctlsocket(s, FIONBIO, &nonblocking) == 0;
}

// Waits up to `timeout` for the non-blocking connect under way on `s`, or
// for room to write on a connected `s`: 0 then, else the error, or
// `timed_out` when time ran out.
int FinishConnect(SOCKET s, std::chrono::milliseconds timeout, int timed_out) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLWRNORM;
  auto ms = std::clamp<int64_t>(timeout.count(), 0, INT_MAX);
  int r = ::WSAPoll(&p, 1, static_cast<INT>(ms));
  if (r == SOCKET_ERROR) return ::WSAGetLastError();
  // Some Windows versions never report a refused connect to WSAPoll: the
  // socket's own error is the answer, whatever the poll said.
  int so_error = 0;
  int len = sizeof so_error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0)
    return ::WSAGetLastError();
  if (so_error != 0) return so_error;
  return r == 0 ? timed_out : 0;
}

}  // namespace

base::Status Init() {
  WSADATA data;
  int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (rc != 0) return Fail("WSAStartup", rc);
  return {};
}

std::string ErrorText(int err) { return base::ErrorText(static_cast<unsigned long>(err)); }

base::Status Socket::Resolve(const std::string& host, const std::string& port,
                             std::vector<Address>* found) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  // The wide call: a host name from the project file is UTF-8.
  int rc = ::GetAddrInfoW(base::Widen(host).c_str(), base::Widen(port).c_str(), &hints,
                          &list);
  if (rc != 0) return base::Status::Error(ErrorText(rc));
  for (ADDRINFOW* ai = list; ai; ai = ai->ai_next)
    found->emplace_back(ai->ai_addr, ai->ai_addrlen);
  ::FreeAddrInfoW(list);
  return {};
}

// SO_SNDTIMEO does not bound connect on Windows: a bounded connect runs
// non-blocking, WSAPoll waits for it, and the stream is made blocking again.
int Socket::Connect(const Address& to, std::chrono::milliseconds timeout) {
  sockaddr_storage ss{};
  std::memcpy(&ss, to.raw.data(), to.len);
  SOCKET fd = NewSocket(ss.ss_family, SOCK_STREAM, 0);
  if (fd == INVALID_SOCKET) return ::WSAGetLastError();
  fd_ = static_cast<base::NativeHandle>(fd);
  peer_ = to;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if (timeout.count() < 0)
    return ::connect(fd, sa, static_cast<int>(to.len)) == 0 ? 0 : ::WSAGetLastError();
  if (!SetBlocking(fd, false)) return ::WSAGetLastError();
  if (::connect(fd, sa, static_cast<int>(to.len)) != 0) {
    int err = ::WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return err;
    if (int done = FinishConnect(fd, timeout, kTimedOut); done != 0) return done;
  }
  return SetBlocking(fd, true) ? 0 : ::WSAGetLastError();
}

// A whole number of milliseconds; the stream cannot be trusted after a
// read has timed out, which is how the caller treats a stall anyway.
int Socket::SetReceiveTimeout(std::chrono::milliseconds limit) {
  DWORD ms = static_cast<DWORD>(std::clamp<int64_t>(limit.count(), 1, MAXDWORD));
  return ::setsockopt(Handle(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                      sizeof ms) == 0
             ? 0
             : ::WSAGetLastError();
}

bool Socket::TimedOut(int err) { return err == WSAETIMEDOUT; }

int Socket::ReadSome(char* buf, size_t cap, size_t* n) {
  int got = ::recv(Handle(fd_), buf, static_cast<int>(std::min<size_t>(cap, INT_MAX)), 0);
  if (got == SOCKET_ERROR) return ::WSAGetLastError();
  *n = static_cast<size_t>(got);
  return 0;
}

// Windows has no SIGPIPE: a peer that went away is a failed send. With a
// stall limit the stream is non-blocking while it writes, each send takes
// what fits at once, and the wait for more room is bounded by the limit.
int Socket::WriteAll(const char* data, size_t size) {
  const SOCKET s = Handle(fd_);
  const bool bounded = stall_limit_.count() > 0;
  if (bounded && !SetBlocking(s, false)) return ::WSAGetLastError();
  int err = 0;
  while (size > 0) {
    int put = ::send(s, data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
    if (put != SOCKET_ERROR) {
      data += put;
      size -= static_cast<size_t>(put);
      continue;
    }
    err = ::WSAGetLastError();
    if (!bounded || err != WSAEWOULDBLOCK) break;
    err = FinishConnect(s, stall_limit_, WSAETIMEDOUT);  // waits for room to write
    if (err != 0) break;
  }
  if (bounded && !SetBlocking(s, true) && err == 0) err = ::WSAGetLastError();
  return err;
}

int Socket::CloseHandle() {
  SOCKET s = Handle(std::exchange(fd_, -1));
  return ::closesocket(s) == 0 ? 0 : ::WSAGetLastError();
}

std::string NumericHost(const Address& a) {
  sockaddr_storage ss{};
  std::memcpy(&ss, a.raw.data(), a.len);
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), static_cast<socklen_t>(a.len),
                    host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return "?";
  return host;
}

}  // namespace ftp::net
