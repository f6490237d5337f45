#include "base/log.h"

#include <ctime>

#include <fmt/format.h>

#include "base/console.h"

namespace base {

std::string FormatLogLine(const std::tm& t, std::string_view msg) {
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ",
                                 t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                 t.tm_hour, t.tm_min, t.tm_sec);
  line += msg;
  if (msg.empty() || msg.back() != '\n') line += '\n';
  return line;
}

namespace {

// This thread's date-and-time prefix for the current second. The calendar
// conversion takes a process-wide lock, so it runs once a second per
// thread instead of once a line.
struct Prefix {
  std::time_t second = -1;
  std::string text;
};
thread_local Prefix prefix;

}  // namespace

void Log(std::string_view msg) {
  std::time_t now = std::time(nullptr);
  if (now != prefix.second) {
    prefix.text = FormatLogLine(LocalTimeOf(now), "");
    prefix.text.pop_back();  // the line end
    prefix.second = now;
  }
  std::string line;
  line.reserve(prefix.text.size() + msg.size() + 1);
  line += prefix.text;
  line += msg;
  if (msg.empty() || msg.back() != '\n') line += '\n';
  // Whole, however many robot tasks log at once: WriteStderr sees to it.
  WriteStderr(line);
}

}  // namespace base
