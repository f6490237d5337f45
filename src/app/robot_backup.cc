#include "app/robot_backup.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/console.h"
#include "base/duration.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "store/pending_file.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// The line of a failure that ends the robot's backup, or of a refused QUIT:
// which robot, and why.
void LogFailure(const std::string& name, const base::Status& failure) {
  base::Log(name + ": " + base::Printable(failure.text()));
}

// Says goodbye while the conversation is in step (one that ended gets
// nothing more). A refusal is told, but changes nothing of what was backed
// up.
void Quit(ftp::Client& controller, const std::string& name, const base::Status& ended) {
  if (ftp::EndsConversation(ended)) return;
  if (base::Status st = controller.Quit(); !st.ok()) LogFailure(name, st);
}

// The failure of a listed name that is not fetched, and why.
base::Status Refused(const std::string& listed, std::string_view why) {
  return base::Status::Error("refusing to download \"" + base::Printable(listed) + "\": " +
                             std::string(why));
}

// One listed name the filter took, not skipped: fetched into a new file of
// the store and put in place once whole. An empty name is no file and is
// passed over; a name that is not fetched is a failure of its own, so that
// the run never counts as complete without it. *unstorable: the failure is
// that this platform cannot store the name.
base::Status Fetch(const std::string& listed, const std::string& folder,
                   ftp::Client& controller, store::RunFiles& files, size_t owner,
                   bool* unstorable) {
  *unstorable = false;
  if (listed.empty()) return {};
  if (std::string_view why = store::FileNameProblem(listed); !why.empty()) {
    // A name that is a plain one elsewhere, but not one Windows programs
    // can open again.
    *unstorable = !base::NamesKeptAsWritten(listed);
    return Refused(listed, why);
  }
  std::unique_ptr<store::PendingFile> file;  // discarded unless put in place
  if (base::Status st = files.NewFile(folder, listed, &file); !st.ok()) return st;
  if (base::Status st = controller.Download(listed, *file); !st.ok()) return st;
  base::Status st = files.Publish(owner, *file);
  // This robot's own file under another letter case of the name.
  *unstorable = st.IsNotSupported();
  return st;
}

}  // namespace

RobotResult BackupRobot(const Robot& robot, Filter filter, const std::string& destination,
                        ftp::Client& controller, store::RunFiles& files, size_t owner) {
  RobotResult result;
  auto start = Clock::now();
  // Names and hosts come from the project file, listed names from the
  // controller: none of them reaches the terminal with its control bytes.
  const std::string name = base::Printable(robot.Name);
  base::Print("Backing up " + name + " at " + base::Printable(robot.Host) + "\n");
  auto fail = [&](const base::Status& failure) {
    LogFailure(name, failure);
    result.failures.push_back(failure.text());
  };
  // A Name from a project file passed around must not let a controller's
  // files land anywhere but below the run folder.
  if (!base::StaysInside(robot.Name)) {
    fail(base::Status::Error(
        "the robot's folder would not be inside the run folder (a Name must not be "
        "absolute or hold a \"..\" part)"));
    return result;
  }
  if (!base::NamesKeptAsWritten(robot.Name)) {
    fail(base::Status::Error(
        "the robot's folder could not be opened by Windows programs (no part of a Name "
        "may end in \".\" or \" \")"));
    return result;
  }
  const std::string folder = base::JoinPath(destination, robot.Name);
  if (base::Status st = files.MakeFolders(folder); !st.ok()) {
    fail(st);
    return result;
  }
  if (base::Status st = controller.Connect(); !st.ok()) {
    fail(st);
    return result;
  }

  ftp::Listing listed;
  if (base::Status st = controller.NameList(&listed); !st.ok()) {
    base::Log("error getting list of files");
    // Which robot, and why: the line above names neither.
    fail(st);
    Quit(controller, name, st);
    return result;
  }
  if (base::Status st = controller.Type("I"); !st.ok()) {
    fail(st);
    Quit(controller, name, st);
    return result;
  }

  std::vector<base::Status> errors;
  base::Status ended;
  for (std::string_view each : listed) {
    if (!filter(each)) continue;
    const std::string file(each);
    // A controller's command line could take it for an option: never sent,
    // and no file of the backup (controllers keep such files of their own).
    if (file.starts_with('-')) {
      base::Log(name + ": Skipping " + base::Printable(file) +
                ": a name that starts with \"-\" is never sent");
      result.skipped.push_back(file);
      continue;
    }
    base::Log(name + ": Downloading " + base::Printable(file));
    bool unstorable = false;
    base::Status st = Fetch(file, folder, controller, files, owner, &unstorable);
    if (ftp::EndsConversation(st)) {
      // The controller cannot be trusted for the files after this one.
      ended = std::move(st);
      break;
    }
    if (st.ok()) continue;
    if (unstorable) result.unstorable.push_back(file);
    errors.push_back(std::move(st));
  }
  if (!errors.empty()) {
    base::Log(fmt::format("There were {} errors.\n", errors.size()));
    for (const base::Status& e : errors) {
      base::Log(base::Printable(e.text()));
      result.failures.push_back(e.text());
    }
  }
  if (!ended.ok()) {
    fail(ended);
    return result;
  }
  base::Log(fmt::format("Finished backing up {} in {}\n", name,
                        base::FormatDuration(Clock::now() - start)));
  Quit(controller, name, ended);
  result.complete = errors.empty();
  return result;
}

}  // namespace app
