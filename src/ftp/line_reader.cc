#include "ftp/line_reader.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace ftp {

LineReader::LineReader(ByteSource* src, size_t initial_buffer, size_t max_line,
                       bool drop_cr_at_end)
    : src_(src),
      max_line_(max_line),
      drop_cr_at_end_(drop_cr_at_end),
      buf_(std::min(initial_buffer, max_line + 1)) {}

base::Status LineReader::ReadLine(std::string* line, bool* end) {
  *end = false;
  size_t scanned = start_;  // bytes before this hold no LF
  for (;;) {
    const char* base = buf_.data();
    auto* lf = static_cast<const char*>(
        std::memchr(base + scanned, '\n', end_ - scanned));
    if (lf) {
      size_t n = static_cast<size_t>(lf - (base + start_));
      if (n > max_line_) break;
      line->assign(base + start_, n);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      start_ += n + 1;
      return {};
    }
    if (end_ - start_ > max_line_) break;
    if (eof_) {
      if (start_ == end_) {
        *end = true;
        line->clear();
        return {};
      }
      line->assign(base + start_, end_ - start_);
      if (drop_cr_at_end_ && line->back() == '\r') line->pop_back();
      start_ = end_;
      return {};
    }
    // Make room: move the partial line to the front, then grow if full.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    scanned = end_;
    if (end_ == buf_.size())
      buf_.resize(std::min(buf_.size() * 2, max_line_ + 1));
    size_t got = 0;
    base::Status st = src_->Read(buf_.data() + end_, buf_.size() - end_, &got);
    if (!st.ok()) return st;
    if (got == 0) eof_ = true;
    end_ += got;
  }
  return base::Status::Error(
      fmt::format("line too long: more than {} bytes", max_line_));
}

}  // namespace ftp
