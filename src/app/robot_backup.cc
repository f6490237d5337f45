#include "app/robot_backup.h"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/fs.h"
#include "base/console.h"
#include "base/duration.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "ftp/ftp.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// The line of a failure that ends the robot's backup, or of a refused QUIT:
// which robot, and why.
void LogFailure(const std::string& name, const base::Status& failure) {
  base::Log(name + ": " + base::Printable(failure.text()));
}

// Says goodbye while the conversation is in step (a lost one gets nothing
// more). A refusal is told, but changes nothing of what was backed up.
void Quit(ftp::Connection& conn, const std::string& name) {
  if (conn.lost()) return;
  if (base::Status st = conn.Quit(); !st.ok()) LogFailure(name, st);
}

}  // namespace

bool BackupRobot(const Robot& robot, Filter filter, const std::string& destination,
                 ftp::Publisher& publisher, std::chrono::milliseconds stall_limit) {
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
    return false;
  }

  const std::string dirname = base::JoinPath(destination, robot.Name);
  if (base::Status st = MakeFolders(dirname); !st.ok()) {
    LogFailure(name, st);
    return false;
  }
  ftp::Connection conn(robot.Host, "21", stall_limit);
  if (base::Status st = conn.Connect(); !st.ok()) {
    LogFailure(name, st);
    return false;
  }

  ftp::Listing files;
  if (base::Status st = conn.NameList(&files); !st.ok()) {
    base::Log("error getting list of files");
    // Which robot, and why: the line above names neither.
    LogFailure(name, st);
    Quit(conn, name);
    return false;
  }
  if (base::Status st = conn.Type("I"); !st.ok()) {
    LogFailure(name, st);
    Quit(conn, name);
    return false;
  }

  std::vector<base::Status> errors;
  base::Status lost;
  for (std::string_view listed : files) {
    if (!filter(listed)) continue;
    const std::string file(listed);
    base::Log(name + ": Downloading " + base::Printable(file));
    base::Status s = conn.Download(file, dirname, publisher);
    if (conn.lost()) {
      // The controller cannot be trusted for the files after this one.
      lost = std::move(s);
      break;
    }
    if (!s.ok()) errors.push_back(std::move(s));
  }
  if (!errors.empty()) {
    base::Log(fmt::format("There were {} errors.\n", errors.size()));
    for (const base::Status& e : errors) base::Log(base::Printable(e.text()));
  }
  if (!lost.ok()) {
    LogFailure(name, lost);
    return false;
  }
  base::Log(fmt::format("Finished backing up {} in {}\n", name,
                        base::FormatDuration(Clock::now() - start)));
  Quit(conn, name);
  return errors.empty();
}

}  // namespace app
