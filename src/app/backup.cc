#include "app/project.h"
// Placeholder until the backup run lands.
namespace app {
void Project::Backup(Filter, const std::string&) {}
void Robot::Backup(Filter, const std::string&, base::WaitGroup&) const {}
}  // namespace app
