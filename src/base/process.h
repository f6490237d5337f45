// Process-level operations that differ by OS: ending the process at once from
// any thread, a short trace of the calling thread, and the open-files limit.
#pragma once

namespace base {

// Ends the process with `status` at once: no destructors, no atexit handlers,
// other threads stop where they stand. Console output is unbuffered, so what
// was printed is already out.
[[noreturn]] void ExitNow(int status);

// Writes a short trace of the calling thread to standard error.
void WriteTrace();

// Raises the soft limit of open files to the hard limit; a backup holds a
// control connection, a data connection and a file per robot.
void RaiseOpenFilesLimit();

}  // namespace base
