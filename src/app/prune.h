// Removing old runs by the project's Keep (archive/retention.h): at the end
// of every backup of a kind when the project has a Keep, and by hand with
// `vornatch prune <kind>`. Either takes the Destination's lock, so that two
// removals never meet and a run that starts meanwhile waits; a removal cut
// short before is finished first.
#pragma once

#include <string_view>

#include "app/outcome.h"
#include "app/project.h"
#include "store/env.h"

namespace app {

// At the end of a backup of `kind`: removes what the rule removes, each
// removed folder told on a line of standard output ("Removed <folder>"),
// folders the rule cannot see into counted in one log line. kDone, or
// kBackupFailures when a removal failed: it is told on standard error and
// the removing stops. Nothing without a Keep (or with 0).
[[nodiscard]] Outcome RemoveOldRuns(store::Env& disk, const Project& project,
                                    std::string_view kind);

// The command: lists the folders the rule would remove, each with its
// reason, and those it keeps as it cannot see into them, then asks
// "Remove these <n> run folders? (Y/N)" and removes them on Y or y (N or n:
// none; any other answer asks again; the end of input stops the process).
// kDone when nothing was to be removed or all were, kNotRemoved without a
// Keep or when a removal failed.
[[nodiscard]] Outcome Prune(store::Env& disk, const Project& project, std::string_view kind);

}  // namespace app
