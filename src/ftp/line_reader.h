// Buffered reading of LF-ended lines from a stream of bytes. The buffer starts small
// and doubles only while a line does not fit, up to the line limit, so a
// peer cannot make it grow without bound.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/status.h"
#include "ftp/byte_source.h"

namespace ftp {

class LineReader {
 public:
  // `max_line`: the most bytes a line may hold before its LF (or before the
  // end of the stream). `drop_cr_at_end`: whether a last line without LF
  // also loses one CR at its end (a line with LF always does).
  LineReader(ByteSource* src, size_t initial_buffer, size_t max_line,
             bool drop_cr_at_end);

  // Reads the next line into *line, without its LF and one CR before it.
  // Bytes after the last LF count as a last line. *end is set (and the
  // result is success) when the stream ends before the first byte of a line.
  // A line longer than `max_line` fails; so does a failed read.
  base::Status ReadLine(std::string* line, bool* end);

 private:
  ByteSource* src_;
  size_t max_line_;
  bool drop_cr_at_end_;
  std::vector<char> buf_;
  size_t start_ = 0, end_ = 0;  // unread bytes are buf_[start_, end_)
  bool eof_ = false;
};

}  // namespace ftp
