// TCP streams for the FTP client: the control connection and data
// connections, each connect bounded by a time-out of the caller's (or the
// system's own). A stream may have a stall limit: a read that waits that
// long without a single byte, or a write that long without the peer taking
// a single byte, fails. Writes never raise SIGPIPE; a peer that goes away
// shows up as a failure.
// The logic and the texts are net.cc; the system calls are net_posix.cc and
// net_win32.cc.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "ftp/byte_source.h"
#include "base/native_handle.h"

namespace ftp::net {

// Prepares the platform's sockets (Windows: Winsock); called by ftp::Init().
base::Status Init();

// A socket address of the platform, kept opaque: the peer of a connected
// stream, to which further streams can be opened.
struct Address {
  Address() = default;
  // A copy of `len` bytes of the platform's socket address at `sockaddr`.
  Address(const void* sockaddr, size_t len);

  // Both families keep the port here, in network byte order (sin_port,
  // sin6_port; the platform files check the place).
  static constexpr size_t kPortAt = 2;

  std::array<unsigned char, 128> raw{};
  unsigned len = 0;
};

// A connected stream; closed by Close() or when destroyed. Move-only.
class Socket final : public ByteSource {
 public:
  Socket() = default;
  ~Socket() override;
  Socket(Socket&& o) noexcept;
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool open() const { return fd_ != -1; }
  // The platform's handle, for moving bytes without copying them.
  base::NativeHandle native_handle() const { return fd_; }

  // From now on a read fails once it has waited `limit` without a single
  // byte, with the code Stalled ("read: no answer for <limit>"), and so does
  // a write that waited that long without the peer taking a single byte
  // ("write: no progress for <limit>"); zero: they wait for ever. The
  // system's receive and send time-outs, set once: a stream that keeps
  // moving, however slowly, never fails for them.
  base::Status SetStallLimit(std::chrono::milliseconds limit);

  // Reads up to `cap` bytes; *n == 0 means the peer ended the stream.
  base::Status Read(char* buf, size_t cap, size_t* n) override;
  // The failure of a read on this stream, from the platform's error number
  // (for reads made around Read, as a splice).
  base::Status ReadFailure(int err);
  // Writes all of `data`.
  base::Status Write(const char* data, size_t size);
  // Closes the stream; closing a closed one succeeds.
  base::Status Close();
  // The address this stream was opened to (kept at connect time, so it is
  // known even after the peer went away).
  const Address& peer() const { return peer_; }

 private:
  friend base::Status Dial(const std::string&, const std::string&, std::chrono::milliseconds,
                           Socket*);
  friend base::Status DialTimeout(const Address&, int, std::chrono::milliseconds,
                                  Socket*);

  // What Connect returns when its time ran out.
  static constexpr int kTimedOut = -1;

  // The platform's calls. Resolve appends the addresses of `host` and
  // `port` in the resolver's order; its failure's text is the reason alone.
  // The others return 0 or the system's error number (errno,
  // WSAGetLastError), whose text is ErrorText. Connect opens this stream to
  // `to`, giving up after `timeout` (negative: no time-out of our own); on
  // failure the stream is closed with this Socket.
  static base::Status Resolve(const std::string& host, const std::string& port,
                              std::vector<Address>* found);
  int Connect(const Address& to, std::chrono::milliseconds timeout);
  // The system's receive time-out; TimedOut tells the error of a read that
  // waited it out, or of a write that waited out the stall limit.
  int SetReceiveTimeout(std::chrono::milliseconds limit);
  static bool TimedOut(int err);
  int ReadSome(char* buf, size_t cap, size_t* n);
  // Writes all of `data`; with a stall limit, it gives up once the peer has
  // taken nothing for that long (a write the system lets wait, and then a
  // wait for room, bounded by the limit each time room is made).
  int WriteAll(const char* data, size_t size);
  int CloseHandle();

  base::NativeHandle fd_ = base::kNoHandle;
  Address peer_;
  std::chrono::milliseconds stall_limit_{0};
};

// Opens a stream to `host` (name or address, tried in resolver order) and
// `port`; each attempt gives up after `timeout` (zero or less: only the
// system's own time-out), with the code Stalled ("dial <host>:<port>: no
// connection within <timeout>").
base::Status Dial(const std::string& host, const std::string& port,
                  std::chrono::milliseconds timeout, Socket* s);

// Opens a stream to `a` with its port replaced by `port` (0..65535); the whole
// attempt gives up after `timeout`.
base::Status DialTimeout(const Address& a, int port,
                         std::chrono::milliseconds timeout, Socket* s);

// The system's text for a socket error number (errno, WSAGetLastError).
std::string ErrorText(int err);

// The failure of a read, from the platform's error number.
base::Status ReadFailure(int err);

// The host of `a` in numeric form ("127.0.0.1", "::1"), or "?".
std::string NumericHost(const Address& a);

// "host:port" of `a` with its port replaced by `port` ("[::1]:21" for IPv6),
// for messages.
std::string AddressText(const Address& a, int port);

}  // namespace ftp::net
