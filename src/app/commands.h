// The tool's command line: the application description, the command table
// with the ten backup kinds, bound to the one project.
#pragma once

#include <string>
#include <vector>

#include "app/project.h"

namespace app {

// What a command line came to; main turns it into the exit status.
enum class Outcome {
  kDone,            // a help screen, the version line, or an action that did
                    // all its work
  kUsageError,      // a usage message: nothing was done
  kBackupFailures,  // a backup ran to its end with failures on some robots
};

// Reads the command line `args` (args[0] is the invoked name) and does exactly
// one thing: prints a help screen, the version line or a usage message, or
// runs one action on `project`.
[[nodiscard]] Outcome RunCommandLine(Project& project,
                                     const std::vector<std::string>& args);

}  // namespace app
