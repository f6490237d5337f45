// Process-level operations that differ by OS: preparing the process at start,
// ending it at once from any thread, a short trace of the calling thread, and
// the open-files limit.
#pragma once

namespace base {

// Call first in main, before anything opens a descriptor. Opens each of
// standard input, output and error that is closed on the null device, so no
// file or socket opened later can take its number (log lines would go to a
// controller as commands). A file-size limit and a reader that closed our
// output become write failures instead of signals that kill the process.
void PrepareProcess();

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
