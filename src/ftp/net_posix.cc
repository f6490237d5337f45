#include "ftp/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/posix_util.h"

namespace ftp::net {
namespace {

base::Status Errno(std::string_view what, int err) {
  return base::Status::Error(fmt::format("{}: {}", what, base::ErrnoText(err)));
}

void SetPort(sockaddr_storage* ss, int port) {
  if (ss->ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(ss)->sin6_port = htons(static_cast<uint16_t>(port));
  else
    reinterpret_cast<sockaddr_in*>(ss)->sin_port = htons(static_cast<uint16_t>(port));
}

std::string Text(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
  port = ntohs(in->sin_port);
  return fmt::format("{}:{}", host, port);
}

// Waits for a connect that is under way to end (up to `ms`, -1: no limit):
// 0 once connected, else -1 with errno set (ETIMEDOUT when time ran out).
int FinishConnect(int fd, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int wait = -1;
    if (ms >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        return -1;
      }
      wait = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return -1;
    if (r > 0) break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  errno = err;
  return err == 0 ? 0 : -1;
}

}  // namespace

base::Status Init() { return {}; }

base::Status ReadFailure(int err) { return Errno("read", err); }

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
  for (;;) {
    ssize_t got = ::recv(fd_, buf, cap, 0);
    if (got >= 0) {
      *n = static_cast<size_t>(got);
      return {};
    }
    if (errno != EINTR) return ReadFailure(errno);
  }
}

base::Status Socket::Write(const char* data, size_t size) {
  // A controller that hung up is a failure here, not a SIGPIPE: the unit
  // tests do not ignore that signal.
  if (int err = base::SendAll(fd_, data, size); err != 0) return Errno("write", err);
  return {};
}

base::Status Socket::Close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  // The descriptor is gone even when close reports a failure; never retry.
  if (::close(fd) != 0 && errno != EINTR) return Errno("close", errno);
  return {};
}

base::Status Dial(const std::string& host, const std::string& port, Socket* s) {
  std::string target = host + ":" + port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? base::ErrnoText(errno) : ::gai_strerror(rc);
    return base::Status::Error(fmt::format("dial {}: {}", target, why));
  }
  base::Status last = base::Status::Error(fmt::format("dial {}: no address", target));
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = Errno("dial " + target, errno);
      continue;
    }
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINTR) r = FinishConnect(fd, -1);
    if (r == 0) {
      *s = Socket();
      s->fd_ = fd;
      static_assert(sizeof(sockaddr_storage) <= sizeof s->peer_.raw);
      std::memcpy(s->peer_.raw.data(), ai->ai_addr, ai->ai_addrlen);
      s->peer_.len = ai->ai_addrlen;
      ::freeaddrinfo(list);  // only now: ai points into the list
      return {};
    }
    last = Errno("dial " + target, errno);
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return last;
}

base::Status DialTimeout(const Address& a, int port,
                         std::chrono::milliseconds timeout, Socket* s) {
  sockaddr_storage ss{};
  std::memcpy(&ss, a.raw.data(), a.len);
  SetPort(&ss, port);
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  std::string what = "dial " + Text(sa);

  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errno(what, errno);
  Socket sock;
  sock.fd_ = fd;  // closed on every failure below
  std::memcpy(sock.peer_.raw.data(), &ss, a.len);
  sock.peer_.len = a.len;

  // A blocking connect bounded by the send time-out costs three system
  // calls per data connection where a non-blocking one and a poll cost six;
  // the stream is only ever read, so the send time-out does nothing later.
  // (A zero send time-out would mean none at all.)
  auto us = std::max<int64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(timeout).count(), 1);
  timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return Errno(what, errno);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (::connect(fd, sa, a.len) != 0) {
    int err = errno;
    // Interrupted, the attempt goes on in the background: wait out the rest.
    if (err == EINTR) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      err = FinishConnect(fd, static_cast<int>(std::max<int64_t>(left.count(), 0))) == 0
                ? 0
                : errno;
    }
    // The send time-out running out shows as EINPROGRESS (or EAGAIN).
    if (err == EINPROGRESS || err == EAGAIN || err == ETIMEDOUT)
      return base::Status::Error(fmt::format("{}: no connection within {}ms",
                                             what, timeout.count()));
    if (err != 0) return Errno(what, err);
  }
  *s = std::move(sock);
  return {};
}

base::Status SocketPair(Socket* a, Socket* b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return Errno("socketpair", errno);
  *a = Socket();
  a->fd_ = fds[0];
  *b = Socket();
  b->fd_ = fds[1];
  return {};
}

std::string AddressText(const Address& a, int port) {
  sockaddr_storage ss{};
  std::memcpy(&ss, a.raw.data(), a.len);
  SetPort(&ss, port);
  return Text(reinterpret_cast<sockaddr*>(&ss));
}

}  // namespace ftp::net
