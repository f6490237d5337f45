// The runs of one kind that a Destination holds, for looking back at them:
// the folders directly in it named as the backup run names its run folders
// ("2026-12-15T02-30-00_tp", RunFolderName in backup_run.h), newest first
// by the time in the name, and the record each one holds (run_record.h).
// Only reads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_record.h"
#include "base/status.h"
#include "store/env.h"

namespace app {

// The names of the folders directly in `destination` whose name is exactly a
// run folder's name for `kind`, newest first. A destination that does not
// exist holds none; one that cannot be listed fails with "list
// <destination>: <reason>".
base::Status FindRuns(store::Env& disk, const std::string& destination, std::string_view kind,
                      std::vector<std::string>* runs);

// Reads the record of the run folder `run` in `destination`, its robots
// handed to `each` as they are read when it is given (ReadRecord). Fails
// with a NotFound code when the folder holds no record (runs of earlier
// versions), and otherwise when the record there cannot be read or is not
// a record.
base::Status ReadRunRecord(store::Env& disk, const std::string& destination,
                           const std::string& run, RunRecord* record,
                           const std::function<void(const RecordRobot&)>& each = nullptr);

}  // namespace app
