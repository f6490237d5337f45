// What a command line came to: what the command-line layer did itself, or
// what the action it ran returned. main turns it into the exit status
// (exit_status.h).
#pragma once

namespace app {

enum class Outcome {
  kDone,            // a help screen, the version line, or an action that did
                    // all its work
  kUsageError,      // a usage message: nothing was done
  kBackupFailures,  // a backup ran to its end with failures on some robots
  kRobotsChanged,   // `changes` compared every robot, and some had changed
  kNotCompared,     // `changes` could not compare some robot, or found no
                    // run to compare
  kNotRemoved,      // `prune` has no Keep to go by, or a removal failed
  kFindings,        // `verify` found a stored copy that is not as recorded,
                    // or no run to check
};

}  // namespace app
