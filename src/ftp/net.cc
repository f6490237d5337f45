// What the platforms' streams share: ownership of the handle, trying the
// resolved addresses in turn, and the failure texts.
#include "ftp/net.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/duration.h"

namespace ftp::net {
namespace {

// Connect reads any negative time-out as none of its own, so Dial passes this when the caller's
// time-out is zero or less.
constexpr std::chrono::milliseconds kNoTimeout{-1};

base::Status Failure(std::string_view what, int err) {
  return base::Status::Error(fmt::format("{}: {}", what, ErrorText(err)));
}

// `a` with its port replaced by `port`.
Address WithPort(const Address& a, int port) {
  Address to = a;
  // The port goes in network byte order, high byte first: port 2121 (0x0849) puts 0x08 at raw[2]
  // and 0x49 at raw[3].
  to.raw[Address::kPortAt] = static_cast<unsigned char>(port >> 8 & 0xff);
  to.raw[Address::kPortAt + 1] = static_cast<unsigned char>(port & 0xff);
  return to;
}

}  // namespace

Address::Address(const void* sockaddr, size_t len)
    : len(static_cast<unsigned>(std::min(len, raw.size()))) {
  std::memcpy(raw.data(), sockaddr, this->len);
}

Socket::~Socket() { (void)Close(); }

// The moved-from socket is left with -1, so its destructor's Close does nothing.
Socket::Socket(Socket&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      peer_(o.peer_),
      stall_limit_(o.stall_limit_) {}

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    (void)Close();
    fd_ = std::exchange(o.fd_, -1);
    peer_ = o.peer_;
    stall_limit_ = o.stall_limit_;
  }
  return *this;
}

base::Status Socket::SetStallLimit(std::chrono::milliseconds limit) {
  // A zero or negative limit succeeds without touching the socket, and any earlier limit stays in
  // force.
  if (limit.count() <= 0) return {};
  if (int err = SetReceiveTimeout(limit); err != 0) return Failure("stall limit", err);
  // The limit is stored only once the system took it, so Stalled is reported only when a time-out
  // is really set.
  stall_limit_ = limit;
  return {};
}

base::Status Socket::Read(char* buf, size_t cap, size_t* n) {
  if (int err = ReadSome(buf, cap, n); err != 0) return ReadFailure(err);
  return {};
}

base::Status Socket::ReadFailure(int err) {
  if (stall_limit_.count() > 0 && TimedOut(err))
    return base::Status::Stalled("read: no answer for " + base::FormatDuration(stall_limit_));
  return net::ReadFailure(err);
}

base::Status Socket::Write(const char* data, size_t size) {
  if (int err = WriteAll(data, size); err != 0) {
    if (stall_limit_.count() > 0 && TimedOut(err))
      return base::Status::Stalled("write: no progress for " +
                                   base::FormatDuration(stall_limit_));
    return Failure("write", err);
  }
  return {};
}

base::Status Socket::Close() {
  if (fd_ == -1) return {};
  if (int err = CloseHandle(); err != 0) return Failure("close", err);
  return {};
}

base::Status Dial(const std::string& host, const std::string& port,
                  std::chrono::milliseconds timeout, Socket* s) {
  const std::string what = "dial " + host + ":" + port;
  std::vector<Address> addresses;
  if (base::Status st = Socket::Resolve(host, port, &addresses); !st.ok())
    return base::Status::Error(what + ": " + st.text());
  // Starting from this failure, an empty address list returns it unchanged.
  base::Status last = base::Status::Error(what + ": no address");
  for (const Address& a : addresses) {
    // Each attempt uses a fresh Socket, closed when it leaves scope; *s is written only on
    // success.
    Socket attempt;
    int err = attempt.Connect(a, timeout.count() > 0 ? timeout : kNoTimeout);
    if (err == 0) {
      *s = std::move(attempt);
      return {};
    }
    // Only the last attempt's failure is returned: refused, then timed out, gives Stalled.
    last = err == Socket::kTimedOut
               ? base::Status::Stalled(what + ": no connection within " +
                                       base::FormatDuration(timeout))
               : Failure(what, err);
  }
  return last;
}

base::Status DialTimeout(const Address& a, int port,
                         std::chrono::milliseconds timeout, Socket* s) {
  Socket attempt;
  // Never negative: that would mean no time-out at all.
  int err = attempt.Connect(WithPort(a, port), std::max(timeout, std::chrono::milliseconds(0)));
  if (err == 0) {
    *s = std::move(attempt);
    return {};
  }
  // Formed only for a failure: a data connection is opened per file.
  const std::string what = "dial " + AddressText(a, port);
  // Unlike Dial, a time-out here is a plain Error, and its text gives the raw millisecond count.
  if (err == Socket::kTimedOut)
    return base::Status::Error(
        fmt::format("{}: no connection within {}ms", what, timeout.count()));
  return Failure(what, err);
}

base::Status ReadFailure(int err) { return Failure("read", err); }

std::string AddressText(const Address& a, int port) {
  std::string host = NumericHost(a);
  // An IPv6 address holds colons: brackets keep the port apart.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace ftp::net
