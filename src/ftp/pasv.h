// The PASV reply: finding the six numbers "h1,h2,h3,h4,p1,p2" in its text
// and turning them into the data connection's host and port.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace ftp {

// A hand-written scanner for `groups` runs of decimal digits (0-9 only)
// separated by single commas, with the meaning of the regular expression
// "([\d]+),([\d]+),...": the leftmost match wins and every group is a whole
// run of digits. Written by hand, since every transfer searches a reply with
// it; costs nothing to make.
class DigitGroupScanner {
 public:
  explicit DigitGroupScanner(int groups) : groups_(groups) {}
  int groups() const { return groups_; }

  // On a match, matches[0] is the whole match and matches[1..groups] the
  // groups; returns false when `text` holds no match. Needs groups <= 6.
  bool Find(std::string_view text, std::array<std::string_view, 7>* matches) const;

 private:
  int groups_;
};

// Where a PASV reply says the data connection goes.
struct PassiveTarget {
  std::string host;   // the first four groups as matched, joined by "."
  int64_t port = 0;   // fifth << 8 | sixth; may lie outside 0..65535
};

// Finds six comma-separated groups of digits in `msg` (the leftmost such
// place) and reads the target from them. Fails with "Cannot parse PASV
// response: " and `msg` without a match, and with a number failure when the
// fifth or sixth group exceeds 2,147,483,647.
base::Status ParsePassive(std::string_view msg, PassiveTarget* t);

// What opening a data connection to `t` rejects before any attempt: a host
// part above 255 (leading zeros do not count) or a port outside 0..65535.
base::Status CheckPassiveTarget(const PassiveTarget& t);

}  // namespace ftp
