// The tool's exit statuses besides 0, one for each way a run can end badly.
// A run ended from outside (an interruption) ends as the signal or console
// event that ended it (base/interrupt.h).
#pragma once

namespace app {

// Nothing was done: a command line the tool does not understand (its usage
// message says so), or the project file, the run folder, a setting, console
// input or the platform's sockets could not be had ("panic: " and the
// reason on standard error).
inline constexpr int kNothingDone = 2;
// A backup ran to its end, but some robot's backup is not complete.
inline constexpr int kBackupHadFailures = 3;

}  // namespace app
