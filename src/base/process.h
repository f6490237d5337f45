// Process-level operations that differ by OS: setting the process up at the
// start, ending it at once from any thread, and a short trace of the calling
// thread.
#pragma once

#include <cstddef>

namespace base {

// Call first in main, before anything opens a descriptor or a handle.
// POSIX: opens each of standard input, output and error that is closed on
// the null device, so no file or socket opened later can take its number
// (log lines would go to a controller as commands); a file-size limit and a
// reader that closed our output become write failures instead of signals
// that kill the process; and raises the soft limit of open files to the hard
// limit (a backup holds a control connection, a data connection and a file
// per robot). Windows: no error dialog or crash reporter window may ever
// wait for a click (the tool runs unattended); a crash writes its code and a
// trace to standard error and ends the process.
void PrepareProcess();

// The most descriptors the process may hold open at once: POSIX the soft
// limit of open files (as PrepareProcess left it), SIZE_MAX when there is
// none; Windows counts none either (SIZE_MAX).
size_t OpenFileLimit();

// Ends the process with `status` at once: no destructors, no atexit handlers,
// other threads stop where they stand. Console output is unbuffered, so what
// was printed is already out.
[[noreturn]] void ExitNow(int status);

// Writes a short trace of the calling thread to standard error, in one
// write. POSIX: an empty line, then "thread trace: " and the names of the
// functions the thread is in, innermost first, joined by " < ", as one
// line, e.g. "thread trace: app::check < app::RemoveRobot < main". A name
// is its namespaces, class and function (with template arguments), without
// parameters, and at most 80 bytes; the trace's own frame and the stop
// routine that called it are left out, and the trace ends at main or where
// the thread started, or after 32 frames with "...". A function of internal
// linkage (or any, in a program linked without its names) has no name
// there: "?", once for several in a row. No address is shown. Windows: the
// empty line, "thread trace:", then a line per frame with its address,
// module and offset.
void WriteTrace();

}  // namespace base
