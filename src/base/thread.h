// Starting detached tasks with a modest stack: a backup runs one task per
// robot with no limit, so hundreds of threads must fit in little memory.
#pragma once

#include <cstddef>
#include <functional>

#include "base/status.h"

namespace base {

// Starts `task` on a new detached thread with a stack of `stack_bytes`.
Status StartTask(std::function<void()> task, size_t stack_bytes);

}  // namespace base
