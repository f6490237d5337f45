// Bytes in memory as a stream for the FTP client's readers, so tests and
// fuzzers feed them known bytes without sockets: in pieces of at most
// `piece` bytes a read, as a network may deliver them, and ending either
// like a closed stream or with a failed read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "ftp/byte_source.h"

namespace testing_util {

class MemorySource : public ftp::ByteSource {
 public:
  explicit MemorySource(std::string_view bytes,
                        size_t piece = std::numeric_limits<size_t>::max())
      : bytes_(bytes), piece_(std::max<size_t>(piece, 1)) {}

  // After the bytes, a read fails with `text` instead of ending the stream.
  void FailAtEnd(std::string text) { failure_ = std::move(text); }

  base::Status Read(char* buf, size_t cap, size_t* n) override {
    if (bytes_.empty() && !failure_.empty()) return base::Status::Error(failure_);
    *n = std::min({cap, piece_, bytes_.size()});
    if (*n > 0) std::memcpy(buf, bytes_.data(), *n);
    bytes_.remove_prefix(*n);
    return {};
  }

 private:
  std::string_view bytes_;
  size_t piece_;
  std::string failure_;
};

}  // namespace testing_util
