// The time limits of a backup run, each a whole number of seconds that an
// environment variable may set (0: no such limit):
// - the stall limit (VORNATCH_STALL_TIMEOUT, five minutes unless set): how
//   long a controller may leave a read of the robot's control connection or
//   of a data connection (the greeting, a reply, the bytes of a listing or a
//   download) without a single byte, take nothing of what is sent to it, or
//   leave the connection request unanswered, before that robot fails. A
//   transfer that keeps moving, however slowly, never stalls.
// - the connect limit (VORNATCH_CONNECT_TIMEOUT, 30 seconds unless set): how
//   long the control connection's request may go unanswered. A controller
//   that is switched off answers nothing, and the system's own retries take
//   minutes; a plant has such robots every night. The stall limit still
//   bounds the wait where it is shorter.
#pragma once

#include <chrono>
#include <string_view>

#include "base/status.h"

namespace app {

inline constexpr char kStallLimitVariable[] = "VORNATCH_STALL_TIMEOUT";
inline constexpr char kConnectLimitVariable[] = "VORNATCH_CONNECT_TIMEOUT";
inline constexpr std::chrono::seconds kDefaultStallLimit{300};
inline constexpr std::chrono::seconds kDefaultConnectLimit{30};
// As many whole seconds as a signed 32-bit count of milliseconds holds,
// which every platform's receive time-out takes: nearly 25 days.
inline constexpr std::chrono::seconds kMostTimeLimit{2147483};

struct TimeLimits {
  std::chrono::seconds stall = kDefaultStallLimit;
  std::chrono::seconds connect = kDefaultConnectLimit;
};

// `text`, the value of `variable`, as a limit: decimal digits alone, 0 to
// kMostTimeLimit. The failure names the variable and quotes the text.
base::Status ParseTimeLimit(std::string_view variable, std::string_view text,
                            std::chrono::seconds* limit);

// The run's limits: each variable's, where it is set, else the default.
base::Status ReadTimeLimits(TimeLimits* limits);

}  // namespace app
