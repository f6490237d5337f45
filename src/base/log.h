// The logger shared by the whole tool. Each call writes one log line to
// standard error: the local date and time ("2026/12/15 04:52:02"), a space,
// the message, and a line end unless the message already ends with one.
// The line goes out whole in a single write, so lines of concurrent tasks
// never mix, and it is on its stream before the call returns.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace base {

void Log(std::string_view msg);

// The line that Log writes for `msg` at local time `t`.
std::string FormatLogLine(const std::tm& t, std::string_view msg);

}  // namespace base
