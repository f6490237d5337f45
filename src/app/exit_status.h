// The tool's exit statuses, one for each way a command can end, chosen here
// alone. A run ended from outside (an interruption) ends as the signal or
// console event that ended it (base/interrupt.h); the stop routines end the
// process with kNothingDone.
#pragma once

#include "app/outcome.h"

namespace app {

// Nothing was done: a command line the tool does not understand (its usage
// message says so), or the project file, the run folder, a setting, console
// input or the platform's sockets could not be had ("panic: " and the
// reason on standard error).
inline constexpr int kNothingDone = 2;
// A backup ran to its end, but some robot's backup is not complete.
inline constexpr int kBackupHadFailures = 3;

inline int ExitStatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return 0;
    case Outcome::kUsageError:
      return kNothingDone;
    case Outcome::kBackupFailures:
      return kBackupHadFailures;
  }
  return kNothingDone;
}

}  // namespace app
