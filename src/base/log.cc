#include "base/log.h"

#include <ctime>

#include "base/console.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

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

// Writes of at most this many bytes reach a pipe or a terminal whole even
// when several threads write at once (the smallest such limit systems
// promise); longer lines need the stream to themselves.
constexpr size_t kWholeWrite = 512;

// Guards the log stream against lines of more than kWholeWrite bytes: they
// hold it alone, shorter lines share it. Robot tasks log a line per file, so
// they must not queue behind one another for every line.
SharedMutex stream_mu;

// The one way log lines reach the stream.
void WriteLine(const std::string& line) REQUIRES_SHARED(stream_mu) {
  WriteStderr(line);
}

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
  if (line.size() <= kWholeWrite) {
    SharedLock lock(&stream_mu);
    WriteLine(line);
  } else {
    ExclusiveLock lock(&stream_mu);
    WriteLine(line);
  }
}

}  // namespace base
