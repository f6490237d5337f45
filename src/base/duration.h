// The elapsed-time text used for every duration the tool prints:
// "0", "999ns", "1.5µs", "1.5ms", "2.5s", "1h30m0s". Decimals are exact to the
// nanosecond (never rounded), trailing zeros are dropped, and hours are not
// broken into days.
#pragma once

#include <chrono>
#include <string>

namespace base {

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace base
