// The stall limit of a backup run: how long a controller may leave a read
// of the robot's control connection or of a data connection (the greeting,
// a reply, the bytes of a listing or a download) without a single byte
// before that robot fails. Five minutes unless the environment variable
// VORNATCH_STALL_TIMEOUT holds another whole number of seconds; 0 means no
// limit. A transfer that keeps moving, however slowly, never stalls.
#pragma once

#include <chrono>
#include <string_view>

#include "base/status.h"

namespace app {

inline constexpr char kStallLimitVariable[] = "VORNATCH_STALL_TIMEOUT";
inline constexpr std::chrono::seconds kDefaultStallLimit{300};
// As many whole seconds as a signed 32-bit count of milliseconds holds,
// which every platform's receive time-out takes: nearly 25 days.
inline constexpr std::chrono::seconds kMostStallLimit{2147483};

// `text` as a stall limit: decimal digits alone, 0 to kMostStallLimit. The
// failure names the variable and quotes the text.
base::Status ParseStallLimit(std::string_view text, std::chrono::seconds* limit);

// The run's stall limit: the variable's, when it is set, else the default.
base::Status StallLimit(std::chrono::seconds* limit);

}  // namespace app
