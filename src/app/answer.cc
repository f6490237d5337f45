#include "app/answer.h"

#include "app/project.h"
#include "base/console.h"

namespace app {
namespace {

// The white-space characters beyond ASCII, as UTF-8.
constexpr std::string_view kUnicodeSpace[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool IsAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the white-space character at the start (or the end) of `s`,
// or 0. Each listed sequence begins with a lead byte, which never occurs
// inside another character, so matching at the end is as safe as at the
// start.
size_t SpaceAtStart(std::string_view s) {
  if (!s.empty() && IsAsciiSpace(s.front())) return 1;
  for (std::string_view w : kUnicodeSpace)
    if (s.starts_with(w)) return w.size();
  return 0;
}

size_t SpaceAtEnd(std::string_view s) {
  if (!s.empty() && IsAsciiSpace(s.back())) return 1;
  for (std::string_view w : kUnicodeSpace)
    if (s.ends_with(w)) return w.size();
  return 0;
}

// One reader for the whole process. The first-run dialogue and a command's
// dialogue can run in the same process; a reader of their own each would
// lose whatever input the first had read ahead into its buffer.
base::StdinReader& Stdin() {
  static base::StdinReader* reader = new base::StdinReader;
  return *reader;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceAtStart(s)) s.remove_prefix(n);
  while (size_t n = SpaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

std::string ReadAnswer() {
  std::string line;
  check(Stdin().ReadLine(&line));
  return std::string(TrimSpace(line));
}

}  // namespace app
