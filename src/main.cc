// Vornatch: backs up the files of robot controllers over FTP.
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/exit_status.h"
#include "app/project.h"
#include "base/args.h"
#include "base/process.h"
#include "base/stop.h"
#include "ftp/ftp.h"

// Exit statuses: 0 for every command-line outcome, kBackupHadFailures after
// a backup with failures; the others come from the stop routines
// (app/exit_status.h).
int main(int argc, char** argv) {
  base::PrepareProcess();
  // The platform's sockets: without them no robot can be reached.
  if (base::Status st = ftp::Init(); !st.ok()) base::Fatal(st, app::kControlFailure);
  app::Project& project = app::InitProject();
  bool ok = app::RunCommandLine(project, base::CommandLine(argc, argv));
  return ok ? 0 : app::kBackupHadFailures;
}
