// Vornatch: backs up the files of robot controllers over FTP.
#include "app/commands.h"
#include "app/exit_status.h"
#include "app/project.h"
#include "base/args.h"
#include "base/process.h"
#include "base/stop.h"
#include "ftp/ftp.h"
#include "store/env.h"

int main(int argc, char** argv) {
  base::PrepareProcess();
  // The platform's sockets: without them no robot can be reached.
  if (base::Status st = ftp::Init(); !st.ok()) base::Panic(st, app::kNothingDone);
  store::Env& disk = store::Env::Default();
  app::Project& project = app::InitProject(disk);
  return app::ExitStatusOf(
      app::RunCommandLine(disk, project, base::CommandLine(argc, argv)));
}
