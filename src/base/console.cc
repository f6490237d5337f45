// What both platforms' consoles share: line reading over the platform's
// reads of standard input, and the calendar time now.
#include "base/console.h"

namespace base {

std::tm LocalNow() { return LocalTimeOf(std::time(nullptr)); }

Status StdinReader::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    for (size_t i = pos_; i < end_; ++i) {
      if (buf_[i] == '\n') {
        line->append(buf_ + pos_, i + 1 - pos_);
        pos_ = i + 1;
        return Status::OK();
      }
    }
    line->append(buf_ + pos_, end_ - pos_);
    pos_ = end_ = 0;
    size_t n = 0;
    Status status = ReadSome(buf_, sizeof buf_, &n);
    if (!status.ok()) {
      line->clear();
      return status;
    }
    if (n == 0) {
      line->clear();
      return Status::Error("EOF");
    }
    end_ = n;
  }
}

}  // namespace base
