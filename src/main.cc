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

namespace {

// The exit status for what the command line came to; the stop routines end
// the process with their own (app/exit_status.h).
int ExitStatus(app::Outcome outcome) {
  switch (outcome) {
    case app::Outcome::kDone:
      return 0;
    case app::Outcome::kUsageError:
      return app::kNothingDone;
    case app::Outcome::kBackupFailures:
      return app::kBackupHadFailures;
  }
  return app::kNothingDone;
}

}  // namespace

int main(int argc, char** argv) {
  base::PrepareProcess();
  // The platform's sockets: without them no robot can be reached.
  if (base::Status st = ftp::Init(); !st.ok()) base::Panic(st, app::kNothingDone);
  app::Project& project = app::InitProject();
  return ExitStatus(app::RunCommandLine(project, base::CommandLine(argc, argv)));
}
