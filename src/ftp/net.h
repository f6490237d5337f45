// TCP streams for the FTP client: the control connection (no time-out of our
// own) and data connections (one time-out over the whole connect attempt).
// Writes never raise SIGPIPE; a peer that goes away shows up as a failure.
// The implementations are net_posix.cc and net_win32.cc.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

#include "base/status.h"
#include "ftp/native_handle.h"

namespace ftp::net {

// Prepares the platform's sockets (Windows: Winsock); called by ftp::Init().
base::Status Init();

// A socket address of the platform, kept opaque: the peer of a connected
// stream, to which further streams can be opened.
struct Address {
  std::array<unsigned char, 128> raw{};
  unsigned len = 0;
};

// A connected stream; closed by Close() or when destroyed. Move-only.
class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& o) noexcept;
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool open() const { return fd_ != -1; }
  // The platform's handle, for moving bytes without copying them.
  NativeHandle native_handle() const { return fd_; }

  // Reads up to `cap` bytes; *n == 0 means the peer ended the stream.
  base::Status Read(char* buf, size_t cap, size_t* n);
  // Writes all of `data`.
  base::Status Write(const char* data, size_t size);
  // Closes the stream; closing a closed one succeeds.
  base::Status Close();
  // The address this stream was opened to (kept at connect time, so it is
  // known even after the peer went away).
  const Address& peer() const { return peer_; }

 private:
  friend base::Status Dial(const std::string&, const std::string&, Socket*);
  friend base::Status DialTimeout(const Address&, int, std::chrono::milliseconds,
                                  Socket*);
  friend base::Status SocketPair(Socket*, Socket*);
  NativeHandle fd_ = -1;
  Address peer_;
};

// Opens a stream to `host` (name or address, tried in resolver order) and
// `port`, with no time-out beyond the system's own.
base::Status Dial(const std::string& host, const std::string& port, Socket* s);

// Opens a stream to `a` with its port replaced by `port` (0..65535); the whole
// attempt gives up after `timeout`.
base::Status DialTimeout(const Address& a, int port,
                         std::chrono::milliseconds timeout, Socket* s);

// A connected pair of local streams: what is written to one is read from the
// other. Lets tests and fuzzers feed the readers known bytes.
base::Status SocketPair(Socket* a, Socket* b);

// The failure of a read on a stream, from the platform's error number
// (errno, WSAGetLastError).
base::Status ReadFailure(int err);

// "host:port" of `a` with its port replaced by `port`, for messages.
std::string AddressText(const Address& a, int port);

}  // namespace ftp::net
