// Vornatch: backs up the files of robot controllers over FTP.
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/project.h"
#include "base/process.h"
#include "ftp/ftp.h"

int main(int argc, char** argv) {
  ftp::Init();
  base::PrepareProcess();
  app::Project& project = app::InitProject();
  app::RunCommandLine(project, std::vector<std::string>(argv, argv + argc));
  return 0;
}
