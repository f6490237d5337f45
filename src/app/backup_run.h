// Naming of a backup run's folder.
#pragma once

#include <ctime>
#include <string>

namespace app {

// "2026-03-07T09-05-01_tp": the local start time of the run and the kind.
std::string RunFolderName(const std::tm& local, const std::string& name);

}  // namespace app
