// The backup of one robot: its folder, one control connection, the listing,
// then each accepted file downloaded in list order. Whatever fails ends this
// robot's backup only, never another's.
#pragma once

#include <chrono>
#include <string>

#include "app/kinds.h"
#include "app/project.h"
#include "ftp/local_file.h"

namespace app {

// Backs up the files of `robot` that `filter` accepts into
// `destination`/Name, `destination` being the run folder, which exists;
// `publisher` puts each download in place. Runs as a task of its own. A
// step that ends the robot's backup (a Name that would put its folder
// outside `destination`, then nothing is made nor connected; its folder,
// connecting, the greeting, TYPE, a lost control connection) logs
// "<Name>: <text>" and no finished line; a failed listing or download is
// reported as such. False when the robot's backup is not complete; a QUIT
// refused after the finished line is logged the same way but leaves the
// backup complete. `stall_limit`: see stall_limit.h.
[[nodiscard]] bool BackupRobot(const Robot& robot, Filter filter,
                               const std::string& destination, ftp::Publisher& publisher,
                               std::chrono::milliseconds stall_limit);

}  // namespace app
