// The tool's command line: the application description, the command table
// with the ten backup kinds under each of `backup`, `changes`, `prune` and
// `verify`, bound to the one project and the disk.
#pragma once

#include <string>
#include <vector>

#include "app/outcome.h"
#include "app/project.h"
#include "store/env.h"

namespace app {

// Reads the command line `args` (args[0] is the invoked name) and does exactly
// one thing: prints a help screen, the version line or a usage message, or
// runs one action on `project`, whose files are on `disk`.
[[nodiscard]] Outcome RunCommandLine(store::Env& disk, Project& project,
                                     const std::vector<std::string>& args);

}  // namespace app
