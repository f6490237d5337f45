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

}  // namespace base
