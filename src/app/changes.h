// `vornatch changes <kind>`: what changed on each robot since its previous
// backup of the kind, told from the run records alone (archive/archive.h,
// file_changes.h). A robot's copy in the newest run of the kind is compared
// with its copy in the newest earlier run in which it is good; records
// are read newest first, only as far back as some robot still needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/file_changes.h"
#include "app/outcome.h"
#include "app/project.h"
#include "base/status.h"
#include "store/env.h"

namespace app {

// How one robot's copy in the newest run came out.
struct RobotChanges {
  enum class Result {
    kNotComplete,     // not complete in the newest run: not compared
    kNothingEarlier,  // complete there, but in no earlier run: not compared
    kCompared,
  };
  Result result = Result::kNotComplete;
  std::string older_run;  // kCompared: the run it was compared with
  FileChanges files;      // kCompared: from the older copy to the newer
};

struct ChangesReport {
  std::string newest_run;            // empty: no run of the kind has a record
  bool newest_killed = false;        // it says it is running, but was killed
  std::vector<RobotChanges> robots;  // one per robot, in project order
};

// Compares the robots `robots` across the runs of `kind` in `destination`.
// A robot is found in a record by its Name: the k-th robot of a Name in
// `robots` is the k-th of that Name in the record; its copies compared are
// good ones (archive::IsGood). A run whose record cannot be read or is not
// a record still counts as a run of the kind, with no good copy in it.
// Fails only when the destination cannot be listed.
base::Status FindChanges(store::Env& disk, const std::string& destination, std::string_view kind,
                         const std::vector<Robot>& robots, ChangesReport* report);

// The command: prints one line per robot of `project` (a compared robot's
// changed files after it) and a last line without a line end that counts
// the robots that changed and names those not compared. kDone when every
// robot was compared and none changed, kRobotsChanged when every robot was
// compared and some changed, kNotCompared when some robot was not or no run
// of the kind has a record. A destination that cannot be listed stops the
// process (check).
[[nodiscard]] Outcome Changes(store::Env& disk, const Project& project, std::string_view kind);

}  // namespace app
