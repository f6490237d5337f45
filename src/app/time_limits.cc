#include "app/time_limits.h"

#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace app {
namespace {

base::Status ReadLimit(const char* variable, std::chrono::seconds* limit) {
  // Read once, before any task starts: nothing sets the environment.
  const char* value = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return base::Status::OK();
  return ParseTimeLimit(variable, value, limit);
}

}  // namespace

base::Status ParseTimeLimit(std::string_view variable, std::string_view text,
                            std::chrono::seconds* limit) {
  int64_t seconds = 0;
  bool valid = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9' || seconds > kMostTimeLimit.count()) {
      valid = false;
      break;
    }
    seconds = seconds * 10 + (c - '0');
  }
  if (!valid || seconds > kMostTimeLimit.count())
    return base::Status::Error(
        fmt::format("{}=\"{}\": not a whole number of seconds from 0 to {} (0: no limit)",
                    variable, text, kMostTimeLimit.count()));
  *limit = std::chrono::seconds(seconds);
  return base::Status::OK();
}

base::Status ReadTimeLimits(TimeLimits* limits) {
  if (base::Status st = ReadLimit(kStallLimitVariable, &limits->stall); !st.ok()) return st;
  return ReadLimit(kConnectLimitVariable, &limits->connect);
}

}  // namespace app
