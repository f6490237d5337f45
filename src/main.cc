// Vornatch: backs up the files of robot controllers over FTP.
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/project.h"
#include "base/args.h"
#include "base/process.h"
#include "ftp/ftp.h"

namespace {

// Exit statuses: 0 for every command-line outcome; 1 and 2 come from the
// FTP client's and the project's stop routines (ftp::check, app::check).
constexpr int kBackupHadFailures = 3;

}  // namespace

int main(int argc, char** argv) {
  base::PrepareProcess();
  ftp::Init();
  app::Project& project = app::InitProject();
  bool ok = app::RunCommandLine(project, base::CommandLine(argc, argv));
  return ok ? 0 : kBackupHadFailures;
}
