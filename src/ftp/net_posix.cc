#include "ftp/net.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

#include "base/posix_util.h"

namespace ftp::net {
namespace {

static_assert(offsetof(sockaddr_in, sin_port) == Address::kPortAt &&
              offsetof(sockaddr_in6, sin6_port) == Address::kPortAt);
static_assert(sizeof(sockaddr_storage) <= sizeof(Address::raw));

// What FinishConnect returns when its own time ran out; never an errno, so
// that the system's ETIMEDOUT (its retries of the request given up) stays
// the system's.
constexpr int kNoTimeLeft = -1;

// Waits for a connect that is under way to end, or for room to write on a
// connected stream (up to `ms`, -1: no limit): 0 then, else the error, or
// kNoTimeLeft.
int FinishConnect(int fd, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int wait = -1;
    if (ms >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return kNoTimeLeft;
      wait = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return errno;
    if (r > 0) break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

base::Status Init() { return {}; }

std::string ErrorText(int err) { return base::ErrnoText(err); }

base::Status Socket::Resolve(const std::string& host, const std::string& port,
                             std::vector<Address>* found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0)
    return base::Status::Error(rc == EAI_SYSTEM ? base::ErrnoText(errno) : ::gai_strerror(rc));
  for (addrinfo* ai = list; ai; ai = ai->ai_next)
    found->emplace_back(ai->ai_addr, ai->ai_addrlen);
  ::freeaddrinfo(list);
  return {};
}

int Socket::Connect(const Address& to, std::chrono::milliseconds timeout) {
  sockaddr_storage ss{};
  std::memcpy(&ss, to.raw.data(), to.len);
  fd_ = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return errno;
  peer_ = to;
  const bool bounded = timeout.count() >= 0;
  if (bounded) {
    // A blocking connect bounded by the send time-out costs three system
    // calls per data connection where a non-blocking one and a poll cost
    // six. The stall limit, when there is one, replaces the send time-out
    // once connected. (A zero send time-out would mean none at all.)
    auto us = std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(timeout).count(), 1);
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&ss), to.len) == 0) return 0;
  int err = errno;
  // Interrupted, the attempt goes on in the background: wait out the rest.
  if (err == EINTR) {
    int ms = -1;
    if (bounded) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    err = FinishConnect(fd_, ms);
  }
  // The send time-out running out shows as EINPROGRESS (or EAGAIN). The
  // system giving up first is ETIMEDOUT, and told as its own.
  if (bounded && (err == EINPROGRESS || err == EAGAIN || err == kNoTimeLeft)) return kTimedOut;
  return err;
}

int Socket::SetReceiveTimeout(std::chrono::milliseconds limit) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
}

// recv, and splice from the socket, give up so (copy_linux.cc); so does
// WriteAll.
bool Socket::TimedOut(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

int Socket::ReadSome(char* buf, size_t cap, size_t* n) {
  for (;;) {
    ssize_t got = ::recv(fd_, buf, cap, 0);
    if (got >= 0) {
      *n = static_cast<size_t>(got);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

// A controller that hung up is a failure here, not a SIGPIPE: the unit
// tests do not ignore that signal. With a stall limit each send takes what
// fits at once, and the wait for more room is a poll bounded by the limit:
// a send time-out would restart with every byte taken, and let a trickle
// hold the write for up to twice the limit.
int Socket::WriteAll(const char* data, size_t size) {
  if (stall_limit_.count() <= 0) return base::SendAll(fd_, data, size);
  const int limit_ms = static_cast<int>(std::min<int64_t>(stall_limit_.count(), INT_MAX));
  while (size > 0) {
    ssize_t put = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) {
      data += put;
      size -= static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return put == 0 ? EIO : errno;
    int err = FinishConnect(fd_, limit_ms);  // waits for room to write, as for a connect
    if (err == kNoTimeLeft) return EAGAIN;
    if (err != 0) return err;
  }
  return 0;
}

int Socket::CloseHandle() {
  int fd = std::exchange(fd_, -1);
  // The descriptor is gone even when close reports a failure; never retry.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

std::string NumericHost(const Address& a) {
  sockaddr_storage ss{};
  std::memcpy(&ss, a.raw.data(), a.len);
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), a.len, host, sizeof host,
                    nullptr, 0, NI_NUMERICHOST) != 0)
    return "?";
  return host;
}

}  // namespace ftp::net
