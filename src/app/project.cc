#include "app/project.h"
// Placeholder until the project file lands.
namespace app {
Project& InitProject() { static Project p; return p; }
void check(const base::Status&) {}
void Project::Save() {}
void Project::AddRobot() {}
void Project::RemoveRobot() {}
}  // namespace app
