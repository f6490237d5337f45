// The tool's exit statuses, one for each way a command can end, chosen here
// alone. A run ended from outside (an interruption) ends as the signal or
// console event that ended it (base/interrupt.h); the stop routines end the
// process with kNothingDone.
#pragma once

#include "app/outcome.h"

namespace app {

// Nothing was done: a command line the tool does not understand (its usage
// message says so), or the project file, the run folder, the destination's
// list of runs, a setting, console input or the platform's sockets could not
// be had ("panic: " and the reason on standard error).
inline constexpr int kNothingDone = 2;
// A backup ran to its end, but some robot's backup is not complete.
inline constexpr int kBackupHadFailures = 3;
// `changes` compared every robot, and some robot's files had changed since
// its previous backup.
inline constexpr int kSomeRobotsChanged = 1;
// `changes` could not compare some robot (it is not complete in the newest
// run, or in no earlier one), or the destination holds no run of the kind.
inline constexpr int kSomeNotCompared = 3;
// `prune` had no Keep to go by, or a run folder could not be removed.
inline constexpr int kNotAllRemoved = 3;
// `verify` found a stored file missing, changed, not a regular file or not
// in its record, a run whose record cannot be read or that was killed, or
// no run of the kind to check.
inline constexpr int kVerifyFindings = 3;

inline int ExitStatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return 0;
    case Outcome::kUsageError:
      return kNothingDone;
    case Outcome::kBackupFailures:
      return kBackupHadFailures;
    case Outcome::kRobotsChanged:
      return kSomeRobotsChanged;
    case Outcome::kNotCompared:
      return kSomeNotCompared;
    case Outcome::kNotRemoved:
      return kNotAllRemoved;
    case Outcome::kFindings:
      return kVerifyFindings;
  }
  return kNothingDone;
}

}  // namespace app
