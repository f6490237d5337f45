// Interruptions: the requests from outside that the process stop (POSIX:
// SIGINT, SIGTERM, SIGHUP; Windows: Ctrl+C, Ctrl+Break, closing the console
// window), caught while a backup run is under way so that it can clean up
// and say so. Between CatchInterruptions and ReleaseInterruptions the first
// request runs the work on a thread of its own; then that thread speaks
// alone (SilenceOtherThreads, console.h), prints the line the work returned
// on standard output and ends the process as the request would have ended
// it: POSIX re-raises the signal with its default action (a shell sees 128
// plus its number), Windows exits with STATUS_CONTROL_C_EXIT (0xC000013A).
// A second request while that goes on ends the process at once. Elsewhere
// the requests keep their default effect, and a signal that was ignored
// when the process started stays ignored. The logic is interrupt.cc; the
// catching is interrupt_posix.cc (one thread waits for the signals, which
// every other thread blocks) and interrupt_win32.cc (the console control
// handler).
#pragma once

#include <functional>
#include <string>

#include "base/status.h"

namespace base {

// The work of an interruption, before the process ends: returns the line to
// print last (as it is: no line end is added).
using InterruptWork = std::function<std::string()>;

// Starts catching, with `work` for the first request. POSIX: call while the
// calling thread is the process's only one, as every thread started later
// must inherit the blocked signals. A failure (no thread for the catcher)
// leaves the requests their default effect.
Status CatchInterruptions(InterruptWork work);

// Ends the catching, on the thread that started it: the requests have their
// default effect again. While an interruption is under way it never
// returns, as the process is about to end.
void ReleaseInterruptions();

}  // namespace base
