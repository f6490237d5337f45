#include "app/robot_backup.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/exit_status.h"
#include "app/fs.h"
#include "base/console.h"
#include "base/duration.h"
#include "base/log.h"
#include "base/path.h"
#include "base/stop.h"
#include "base/text.h"
#include "ftp/ftp.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `f` when the scope ends, however it ends.
template <typename F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ~ScopeGuard() { f_(); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  F f_;
};

// The steps of a robot's backup that end it when they fail. A failed listing
// or download is not one of them: the robot reports it and goes on.
enum class Step { kFolder, kConnect, kType, kQuit };

struct StepFailure {
  Step step;
  base::Status status;
};

std::optional<StepFailure> Quit(ftp::Connection& conn) {
  if (base::Status st = conn.Quit(); !st.ok()) return StepFailure{Step::kQuit, st};
  return std::nullopt;
}

// The robot's work after its start line, up to and including QUIT: returns
// the failed step that ended it, if one did. A failed listing or download
// is logged here and sets *failed.
std::optional<StepFailure> BackUpFiles(const Robot& robot, const std::string& name,
                                       Filter filter, const std::string& destination,
                                       ftp::Publisher& publisher, Clock::time_point start,
                                       bool* failed) {
  const std::string dirname = base::JoinPath(destination, robot.Name);
  if (base::Status st = MakeFolders(dirname); !st.ok())
    return StepFailure{Step::kFolder, st};

  ftp::Connection conn(robot.Host, "21");
  if (base::Status st = conn.Connect(); !st.ok()) return StepFailure{Step::kConnect, st};

  ftp::Listing files;
  if (base::Status st = conn.NameList(&files); !st.ok()) {
    base::Log("error getting list of files");
    // Which robot, and why: the line above names neither.
    base::Log(name + ": " + base::Printable(st.text()));
    *failed = true;  // before the run hears of the end of this task
    return Quit(conn);
  }
  if (base::Status st = conn.Type("I"); !st.ok()) return StepFailure{Step::kType, st};

  std::vector<base::Status> errors;
  for (std::string_view listed : files) {
    if (!filter(listed)) continue;
    const std::string file(listed);
    base::Log(name + ": Downloading " + base::Printable(file));
    base::Status s = conn.Download(file, dirname, publisher);
    if (!s.ok()) errors.push_back(std::move(s));
  }
  if (!errors.empty()) {
    *failed = true;
    base::Log(fmt::format("There were {} errors.\n", errors.size()));
    for (const base::Status& e : errors) base::Log(base::Printable(e.text()));
  }
  base::Log(fmt::format("Finished backing up {} in {}\n", name,
                        base::FormatDuration(Clock::now() - start)));
  return Quit(conn);
}

}  // namespace

void BackupRobot(const Robot& robot, Filter filter, const std::string& destination,
                 ftp::Publisher& publisher, base::WaitGroup& wg, bool* failed) {
  ScopeGuard signal_end([&wg] { wg.Done(); });
  auto start = Clock::now();
  // Names and hosts come from the project file, listed names from the
  // controller: none of them reaches the terminal with its control bytes.
  const std::string name = base::Printable(robot.Name);
  base::Print("Backing up " + name + " at " + base::Printable(robot.Host) + "\n");
  // A Name from a project file passed around must not let a controller's
  // files land anywhere but below the run folder.
  if (!base::StaysInside(robot.Name)) {
    base::Log(name + ": the robot's folder would not be inside the run folder (a Name must "
                     "not be absolute or hold a \"..\" part)");
    *failed = true;  // before the run hears of the end of this task
    return;
  }

  std::optional<StepFailure> failure =
      BackUpFiles(robot, name, filter, destination, publisher, start, failed);
  if (!failure) return;
  // What a failed step means for the run is decided here alone. For now it
  // ends the whole run: the robot folder like any folder of the project,
  // the control connection as the FTP client's failure.
  if (failure->step == Step::kFolder) base::Panic(failure->status, kNothingDone);
  base::Fatal(failure->status, kControlFailure);
}

}  // namespace app
