// The backup run: every robot of the project at once, one task each, into a
// new run folder named after the local start time and the kind.
#pragma once

#include <ctime>
#include <string>

#include "app/kinds.h"
#include "app/project.h"

namespace app {

// Backs up every robot of `project` at once into a new run folder below its
// Destination, taking the files that `filter` accepts. False when any
// robot's listing or any of its downloads failed; the final line then names
// those robots.
[[nodiscard]] bool Backup(const Project& project, Filter filter,
                          const std::string& name);

// "2026-03-07T09-05-01_tp": the local start time of the run and the kind.
std::string RunFolderName(const std::tm& local, const std::string& name);

}  // namespace app
