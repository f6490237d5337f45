#include "app/commands.h"
// Placeholder until the command line lands.
namespace app {
void RunCommandLine(Project&, const std::vector<std::string>&) {}
}  // namespace app
