// The tool's command line: the application description, the command table
// with the ten backup kinds, bound to the one project.
#pragma once

#include <string>
#include <vector>

#include "app/project.h"

namespace app {

// Reads the command line `args` (args[0] is the invoked name) and does exactly
// one thing: prints a help screen, the version line or a usage message, or
// runs one action on `project`. False when that action was a backup with
// failures.
[[nodiscard]] bool RunCommandLine(Project& project,
                                  const std::vector<std::string>& args);

}  // namespace app
