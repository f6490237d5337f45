// Starting detached tasks with a modest stack: a backup runs up to a couple
// of thousand robot tasks at once (app/dispatch.h), so their threads must fit
// in little memory.
#pragma once

#include <cstddef>
#include <functional>

#include "base/status.h"

namespace base {

// Starts `task` on a new detached thread with a stack of `stack_bytes`.
Status StartTask(std::function<void()> task, size_t stack_bytes);

// Once every task started has returned (its caller knows when): waits
// until their threads are gone too. Windows: a process that ends while a
// thread is still ending can be cut off inside the system's own locks and
// never end (seen under wine). POSIX: nothing to wait for, as the end of
// the process takes every thread at once.
void WaitForTaskThreads();

}  // namespace base
