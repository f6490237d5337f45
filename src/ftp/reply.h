// Replies on the control connection: reading one whole reply (single- or
// multi-line) and checking its code against what the caller expects.
#pragma once

#include <string>

#include "base/status.h"
#include "ftp/line_reader.h"

namespace ftp {

// One reply. On success `code` is 100..999 and `msg` holds the text after the
// code, with one "\n" per further line of a multi-line reply. On a code that
// was not expected, `code` and `msg` are filled and `err` is set; on any other
// failure `code` is 0 and `msg` is empty. A failure after which the stream
// cannot be read in step any more has the code ConnectionLost (a failed read,
// the end of the stream, a line or reply past its bound) or Stalled (a read
// that waited out the stream's stall limit).
struct Reply {
  int code = 0;
  std::string msg;
  base::Status err;
};

// Reads one reply from `r` and checks its code against `exp`: 1..9 the first
// digit, 10..99 the first two digits, 100..999 the whole code, anything else
// no check. A code mismatch still consumes the whole reply. A reply whose
// text grows past 4 MiB fails, with the rest of it left unread.
Reply ReadReply(LineReader& r, int exp);

}  // namespace ftp
