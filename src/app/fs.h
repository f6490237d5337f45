// Folder making for the backup tree. The implementations are fs_posix.cc
// (std::filesystem) and fs_win32.cc (the "\\?\" form of a path, so device
// names and long paths are plain folders).
#pragma once

#include <string>

#include "base/status.h"

namespace app {

// Makes `path` and every missing parent (mode 0777 less the umask). A folder
// that exists already, or that another task makes at the same moment, is
// no failure.
base::Status MakeFolders(const std::string& path);

}  // namespace app
