#include "app/robot_backup.h"

#include <algorithm>
#include <chrono>
#include <deque>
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

// A listed name that was not saved, where it stands in the listing, and
// whether this platform cannot store it.
struct Failed {
  size_t at;
  std::string name;
  base::Status failure;
  bool unstorable = false;
};

// Downloads put in place in the order of the listing, each once its digest
// is done: a large file's digest is still being read back when its download
// ends, and the next file downloads meanwhile. Holds at most
// kDigestsWaiting files open at once besides the one being downloaded.
class Publisher {
 public:
  Publisher(store::RunFiles& files, size_t owner, const EarlierCopies& earlier,
            std::vector<Failed>& failed)
      : files_(files), owner_(owner), earlier_(earlier), failed_(failed) {}

  // `file`, downloaded whole as the `at`-th listed name.
  void Add(size_t at, std::unique_ptr<store::PendingFile> file) {
    waiting_.push_back({at, std::move(file)});
    Put(/*all=*/false);
  }
  // Puts every waiting file in place, waiting for each one's digest.
  void Finish() { Put(/*all=*/true); }

 private:
  static constexpr size_t kDigestsWaiting = 1;

  struct Waiting {
    size_t at;
    std::unique_ptr<store::PendingFile> file;
  };

  // From the oldest: each whose digest is done, or must be (`all`, or more
  // waiting than may).
  void Put(bool all) {
    while (!waiting_.empty() &&
           (all || waiting_.size() > kDigestsWaiting || waiting_.front().file->DigestReady())) {
      Waiting w = std::move(waiting_.front());
      waiting_.pop_front();
      store::RunFiles::Earlier earlier;
      const bool unchanged_maybe = earlier_.Of(owner_, w.file->name(), &earlier);
      base::Status st = files_.Publish(owner_, *w.file, unchanged_maybe ? &earlier : nullptr);
      if (st.ok()) continue;
      // This robot's own file under another letter case of the name.
      const bool unstorable = st.IsNotSupported();
      failed_.push_back({w.at, w.file->name(), std::move(st), unstorable});
    }
  }

  store::RunFiles& files_;
  const size_t owner_;
  const EarlierCopies& earlier_;
  std::vector<Failed>& failed_;
  std::deque<Waiting> waiting_;
};

// One listed name the filter took, not skipped: fetched into a new file of
// the store, and handed to `publisher` once whole. An empty name is no file
// and is passed over; a name that is not fetched is a failure of its own,
// so that the run never counts as complete without it. *unstorable: the
// failure is that this platform cannot store the name.
base::Status Fetch(size_t at, const std::string& listed, const std::string& folder,
                   ftp::Client& controller, store::RunFiles& files, Publisher& publisher,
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
  publisher.Add(at, std::move(file));
  return {};
}

}  // namespace

RobotResult BackupRobot(const Robot& robot, Filter filter, const std::string& destination,
                        ftp::Client& controller, store::RunFiles& files, size_t owner,
                        const EarlierCopies& earlier) {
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

  std::vector<Failed> errors;
  Publisher publisher(files, owner, earlier, errors);
  base::Status ended;
  size_t at = 0;
  for (std::string_view each : listed) {
    ++at;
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
    base::Status st = Fetch(at, file, folder, controller, files, publisher, &unstorable);
    if (ftp::EndsConversation(st)) {
      // The controller cannot be trusted for the files after this one.
      ended = std::move(st);
      break;
    }
    if (!st.ok()) errors.push_back({at, file, std::move(st), unstorable});
  }
  // What was downloaded whole is put in place, the conversation ended or
  // not; failures go in the order of the listing.
  publisher.Finish();
  std::stable_sort(errors.begin(), errors.end(),
                   [](const Failed& a, const Failed& b) { return a.at < b.at; });
  if (!errors.empty()) {
    base::Log(fmt::format("There were {} errors.\n", errors.size()));
    for (Failed& e : errors) {
      base::Log(base::Printable(e.failure.text()));
      result.failures.push_back(e.failure.text());
      if (e.unstorable) result.unstorable.push_back(std::move(e.name));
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
