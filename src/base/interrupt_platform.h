// Inside base only: the platforms' part of catching interruptions
// (interrupt_posix.cc, interrupt_win32.cc), and the handling that their
// catchers hand every request to (interrupt.cc). A request is the
// platform's number for it: a signal number, a console control type.
#pragma once

#include "base/status.h"

namespace base {

// Hands every request to Interrupted from now on. POSIX: blocks the signals
// that are not ignored in the calling thread and starts the thread that
// waits for them (once per process). Windows: installs the console control
// handler.
Status StartCatching();
// The requests have their default effect again.
void StopCatching();
// Called on the thread that handles the first request, before its work: a
// further request ends the process at once.
void LetRequestsEndTheProcess();
// Ends the process as `request` would have ended it.
[[noreturn]] void EndAs(int request);

// What a caught request does; from the thread the platform uses for it.
void Interrupted(int request);

}  // namespace base
