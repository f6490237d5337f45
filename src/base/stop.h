// Ending the process on a failure that nothing handles. This is the one
// place that writes a stop line and ends the process; the application alone
// decides when, and with which exit status. Only the first thread that stops
// reports, and it speaks alone (SilenceOtherThreads in console.h): any other
// thread that stops or writes meanwhile waits until the process is gone, so
// the stop line is the last. The failure's text is written through
// Printable, as it may quote a controller's reply, the project file or a
// robot's name.
#pragma once

#include "base/status.h"

namespace base {

// Writes "panic: " and the failure's text as one line to standard error, then
// a trace of the calling thread, and ends the process with `exit_code`.
[[noreturn]] void Panic(const Status& failure, int exit_code);

}  // namespace base
