#include "ftp/pasv.h"

#include <fmt/format.h>

namespace ftp {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits as a number up to 2,147,483,647.
base::Status ReadNumber(std::string_view digits, int64_t* v) {
  int64_t n = 0;
  for (char c : digits) {
    n = n * 10 + (c - '0');
    if (n > 2147483647)
      return base::Status::Error(
          fmt::format("reading number \"{}\": value out of range", digits));
  }
  *v = n;
  return {};
}

}  // namespace

bool DigitGroupScanner::Find(std::string_view text,
                          std::array<std::string_view, 7>* matches) const {
  // A match can only begin where a run of digits begins: one that begins
  // inside a run would match from the run's start as well, further left.
  size_t i = 0;
  while (i < text.size()) {
    if (!IsDigit(text[i]) || (i > 0 && IsDigit(text[i - 1]))) {
      ++i;
      continue;
    }
    size_t pos = i;
    int g = 0;
    for (; g < groups_; ++g) {
      if (g > 0) {
        if (pos >= text.size() || text[pos] != ',') break;
        ++pos;
      }
      size_t run = pos;
      while (pos < text.size() && IsDigit(text[pos])) ++pos;
      if (pos == run) break;
      (*matches)[g + 1] = text.substr(run, pos - run);
    }
    if (g == groups_) {
      (*matches)[0] = text.substr(i, pos - i);
      return true;
    }
    ++i;
  }
  return false;
}

base::Status ParsePassive(std::string_view msg, PassiveTarget* t) {
  std::array<std::string_view, 7> m;
  if (!DigitGroupScanner(6).Find(msg, &m))
    return base::Status::Error(fmt::format("Cannot parse PASV response: {}", msg));
  int64_t high = 0, low = 0;
  if (base::Status st = ReadNumber(m[5], &high); !st.ok()) return st;
  if (base::Status st = ReadNumber(m[6], &low); !st.ok()) return st;
  t->port = high << 8 | low;
  t->host = fmt::format("{}.{}.{}.{}", m[1], m[2], m[3], m[4]);
  return {};
}

base::Status CheckPassiveTarget(const PassiveTarget& t) {
  std::string_view rest = t.host;
  for (int part = 0; part < 4; ++part) {
    size_t dot = rest.find('.');
    std::string_view digits = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    int64_t v = 0;
    bool ok = !digits.empty() && digits.size() <= 3 && ReadNumber(digits, &v).ok();
    if (!ok || v > 255)
      return base::Status::Error(
          fmt::format("dial {}:{}: invalid IPv4 address {}", t.host, t.port, t.host));
  }
  if (t.port < 0 || t.port > 65535)
    return base::Status::Error(
        fmt::format("dial {}:{}: invalid port {}", t.host, t.port, t.port));
  return {};
}

}  // namespace ftp
