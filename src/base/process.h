// Process-level operations that differ by OS: setting the process up at the
// start, ending it at once from any thread, and a short trace of the calling
// thread.
#pragma once

namespace base {

// Called first in main. POSIX: raises the soft limit of open files to the
// hard limit (a backup holds a control connection, a data connection and a
// file per robot). Windows: no error dialog or crash reporter window may
// ever wait for a click (the tool runs unattended); a crash writes its code
// and a trace to standard error and ends the process.
void PrepareProcess();

// Ends the process with `status` at once: no destructors, no atexit handlers,
// other threads stop where they stand. Console output is unbuffered, so what
// was printed is already out.
[[noreturn]] void ExitNow(int status);

// Writes a short trace of the calling thread to standard error.
void WriteTrace();

}  // namespace base
