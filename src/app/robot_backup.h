// The backup of one robot: its folder, one control connection, the listing,
// then each accepted file downloaded in list order.
#pragma once

#include <string>

#include "app/kinds.h"
#include "app/project.h"
#include "base/wait_group.h"
#include "ftp/local_file.h"

namespace app {

// Backs up the files of `robot` that `filter` accepts into
// `destination`/Name, each put in place by `publisher`. Runs as a task of its own; signals `wg` once at its
// end (unless the process is stopped), after setting *failed when its Name
// would put its folder outside `destination` (then nothing is made nor
// connected), or the listing or any download failed (it never clears it). A
// robot folder that cannot be made, or a failure of the control connection,
// stops the whole process.
void BackupRobot(const Robot& robot, Filter filter, const std::string& destination,
                 ftp::Publisher& publisher, base::WaitGroup& wg, bool* failed);

}  // namespace app
