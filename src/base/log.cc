#include "base/log.h"

#include <mutex>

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

void Log(std::string_view msg) {
  // Guards the stream of log lines: one line at a time, in the order the
  // clock was read.
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  WriteStderr(FormatLogLine(LocalNow(), msg));
}

}  // namespace base
