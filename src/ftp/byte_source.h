// A stream of bytes that the FTP client's readers (LineReader, the listing)
// pull from: a network stream in the tool (net::Socket), bytes in memory in
// tests and fuzzers.
#pragma once

#include <cstddef>

#include "base/status.h"

namespace ftp {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads up to `cap` bytes into `buf`; *n == 0 means the stream ended.
  virtual base::Status Read(char* buf, size_t cap, size_t* n) = 0;
};

}  // namespace ftp
