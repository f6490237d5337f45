// `vornatch verify <kind>`: whether every run of the kind still holds the
// files its record lists, as they were saved (archive/verify.h). It only
// reads the Destination; the project's robots play no part, as the records
// name the robots that were backed up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/outcome.h"
#include "app/project.h"
#include "store/env.h"

namespace app {

struct VerifyHow {
  size_t workers = 1;          // threads that hash
  bool progress_line = false;  // redrawn on standard error as it goes
};

// The workers for this machine: one per core, 1 to 8.
size_t VerifyWorkers();

// The command: for each run with a finding, newest first, a line naming the
// run and one line per finding; then a last line without a line end that
// counts the runs and files checked and the runs with findings. kDone when
// every run checked matched its record, kFindings when something was found,
// no run of the kind has a record, or every one is under way. A destination
// that cannot be listed stops the process (check).
[[nodiscard]] Outcome Verify(store::Env& disk, const std::string& destination,
                             std::string_view kind, const VerifyHow& how);

}  // namespace app
