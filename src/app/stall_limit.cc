#include "app/stall_limit.h"

#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace app {

base::Status ParseStallLimit(std::string_view text, std::chrono::seconds* limit) {
  int64_t seconds = 0;
  bool valid = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9' || seconds > kMostStallLimit.count()) {
      valid = false;
      break;
    }
    seconds = seconds * 10 + (c - '0');
  }
  if (!valid || seconds > kMostStallLimit.count())
    return base::Status::Error(fmt::format(
        "{}=\"{}\": not a whole number of seconds from 0 to {} (0: no limit)",
        kStallLimitVariable, text, kMostStallLimit.count()));
  *limit = std::chrono::seconds(seconds);
  return base::Status::OK();
}

base::Status StallLimit(std::chrono::seconds* limit) {
  // Read once, before any task starts: nothing sets the environment.
  const char* value = std::getenv(kStallLimitVariable);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) {
    *limit = kDefaultStallLimit;
    return base::Status::OK();
  }
  return ParseStallLimit(value, limit);
}

}  // namespace app
