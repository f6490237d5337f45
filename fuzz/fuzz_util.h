// Shared by the fuzz targets: turning an input into a stream the FTP
// readers can read, and stopping on a broken promise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ftp/net.h"

namespace fuzz {

// Ends the run with a crash that libFuzzer records (with the input) when
// `ok` is false.
inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// The most bytes StreamOf takes: a local stream holds them all, so they can
// be written before the reader starts.
constexpr size_t kMaxStream = 128 * 1024;

// A stream that delivers `bytes` (at most kMaxStream) and then ends.
inline ftp::net::Socket StreamOf(std::string_view bytes) {
  ftp::net::Socket writer, reader;
  Require(ftp::net::SocketPair(&writer, &reader).ok(), "socketpair");
  Require(writer.Write(bytes.data(), bytes.size()).ok(), "write");
  Require(writer.Close().ok(), "close");
  return reader;
}

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
