// The backup run: every robot of the project, each as a task of its own, as
// many at once as the process's descriptors allow (dispatch.h), into a new
// run folder of its Destination (archive/new_run.h). While it runs, an
// interruption (base/interrupt.h) removes the temporary files of the
// downloads under way and ends the run with a line that names the robots
// not done.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kinds.h"
#include "app/outcome.h"
#include "app/project.h"
#include "archive/new_run.h"
#include "base/interrupt.h"
#include "ftp/client.h"
#include "store/env.h"
#include "store/run_files.h"

namespace app {

// Backs up every robot of `project` into a new run folder below its
// Destination on `disk` (archive/new_run.h), taking the files that `filter`
// accepts, and keeps the run's record there (archive/record.h): kDone when
// every robot's backup is complete and the record written, else
// kBackupFailures; the final line names the robots whose backup is not
// complete. A time limit that is not valid (time_limits.h), or a run
// folder or a first record that cannot be made, stops the process before
// any robot starts.
[[nodiscard]] Outcome Backup(store::Env& disk, const Project& project, Filter filter,
                             const std::string& name);

// Makes the conversation with the controller of a robot (in the tool an
// ftp::Connection with the run's time limits; in tests a scripted one).
using Controllers = std::function<std::unique_ptr<ftp::Client>(const Robot& robot)>;

// Backup, with its conversations made by `controllers` and its clock
// `clock`.
[[nodiscard]] Outcome BackupWith(store::Env& disk, const Project& project, Filter filter,
                                 const std::string& name, const Controllers& controllers,
                                 archive::Clock& clock = archive::Clock::System());

// What an interruption of a run that started at `start` does: has `cancel`
// remove the temporary files of the downloads under way, has `record` write
// the run's record with the robots not done, then returns the run's last
// line, "Backup interrupted after <elapsed> with <k> of <n> robots
// unfinished: <names>", naming the robots of `robots` whose indices
// `unfinished` gives, in that order.
base::InterruptWork InterruptionWork(std::chrono::steady_clock::time_point start,
                                     const std::vector<Robot>& robots,
                                     std::function<void()> cancel,
                                     std::function<std::vector<size_t>()> unfinished,
                                     std::function<void(const std::vector<size_t>&)> record);

}  // namespace app
