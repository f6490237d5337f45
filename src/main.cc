// Vornatch: backs up the files of robot controllers over FTP.
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/project.h"
#include "base/args.h"
#include "base/process.h"
#include "ftp/ftp.h"

namespace {

// The exit status for what the command line came to. The stop routines end
// the process with their own: 1 (ftp::check) and 2 (app::check). 2 means that
// nothing was done, for a command line that was not understood as for a
// project file that cannot be read.
constexpr int kNothingDone = 2;
constexpr int kBackupHadFailures = 3;

int ExitStatus(app::Outcome outcome) {
  switch (outcome) {
    case app::Outcome::kDone:
      return 0;
    case app::Outcome::kUsageError:
      return kNothingDone;
    case app::Outcome::kBackupFailures:
      return kBackupHadFailures;
  }
  return kNothingDone;
}

}  // namespace

int main(int argc, char** argv) {
  base::PrepareProcess();
  ftp::Init();
  app::Project& project = app::InitProject();
  return ExitStatus(
      app::RunCommandLine(project, base::CommandLine(argc, argv)));
}
