// The backup run: every robot of the project, each as a task of its own, as
// many at once as the process's descriptors allow (dispatch.h), into a new
// run folder named after the local start time and the kind. While it runs,
// an interruption (base/interrupt.h) removes the temporary files of the
// downloads under way and ends the run with a line that names the robots
// not done.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/kinds.h"
#include "app/outcome.h"
#include "app/project.h"
#include "base/interrupt.h"
#include "store/env.h"
#include "store/run_files.h"

namespace app {

// Backs up every robot of `project` into a new run folder below its
// Destination on `disk`, taking the files that `filter` accepts: kDone when
// every robot's backup is complete, else kBackupFailures, and the final line
// names those robots. A stall limit that is not valid (stall_limit.h) or a
// run folder that cannot be made stops the process before any robot starts.
[[nodiscard]] Outcome Backup(store::Env& disk, const Project& project, Filter filter,
                             const std::string& name);

// "2026-03-07T09-05-01_tp": the local start time of the run and the kind.
std::string RunFolderName(const std::tm& local, const std::string& name);

// What an interruption of a run that started at `start` does: removes the
// temporary files of the downloads under way (`files`), then returns the
// run's last line, "Backup interrupted after <elapsed> with <k> of <n>
// robots unfinished: <names>", naming the robots of `robots` whose indices
// `unfinished` gives, in that order.
base::InterruptWork InterruptionWork(std::chrono::steady_clock::time_point start,
                                     const std::vector<Robot>& robots, store::RunFiles& files,
                                     std::function<std::vector<size_t>()> unfinished);

}  // namespace app
