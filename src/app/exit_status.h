// The tool's exit statuses besides 0, one for each way a run can end badly.
#pragma once

namespace app {

// A robot's FTP control connection failed (connecting, the greeting, TYPE,
// QUIT): a "FATAL:" log line says why, and the whole run stops.
inline constexpr int kControlFailure = 1;
// Nothing was done: a command line the tool does not understand (its usage
// message says so), or the project file, a folder, console input or a task
// could not be had ("panic: " and the reason on standard error).
inline constexpr int kNothingDone = 2;
// A backup ran to its end, but a robot's listing or a download failed.
inline constexpr int kBackupHadFailures = 3;

}  // namespace app
