#include "app/backup_run.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "app/earlier_copies.h"
#include "app/kinds.h"
#include "app/prune.h"
#include "app/robot_backup.h"
#include "app/time_limits.h"
#include "base/console.h"
#include "base/duration.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"
#include "base/thread.h"
#include "ftp/connection.h"
#include "store/saved_files.h"
#include "store/sha256.h"
#include "archive/record.h"
#include "archive/status_files.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// A robot task needs little stack: its buffers live on the heap.
constexpr size_t kTaskStack = size_t{256} * 1024;

// The Names of the robots at `indices`, printable, joined by ", ".
std::string Names(const std::vector<Robot>& robots, const std::vector<size_t>& indices) {
  std::string names;
  bool first = true;
  for (size_t i : indices) {
    if (!first) names += ", ";
    first = false;
    names += base::Printable(robots[i].Name);
  }
  return names;
}

// Whose files the run's store keeps apart: each robot, by its index.
std::vector<store::SavedFiles::Owner> Owners(const std::vector<Robot>& robots,
                                             const std::string& dest) {
  std::vector<store::SavedFiles::Owner> owners;
  owners.reserve(robots.size());
  for (const Robot& r : robots)
    owners.push_back({base::JoinPath(dest, r.Name),
                      "the copy this run saved from " + base::Printable(r.Name) + " at " +
                          base::Printable(r.Host)});
  return owners;
}

// The run's record, kept in step with the run: written when the robots
// start, and again with how the run ended (or was interrupted). The run's
// place and files are attached once they are made; an interruption that
// comes before has nothing to record.
class Recorder {
 public:
  Recorder(const std::vector<Robot>& robots, const std::vector<RobotResult>& results)
      : robots_(robots), results_(results) {}

  void Attach(archive::NewRun* run, store::RunFiles* files) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    run_ = run;
    files_ = files;
  }

  // From an interruption: no download is put in place after this.
  void Cancel() EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    if (files_) files_->Cancel();
  }

  // Writes the record of the run in `state`; the robots that `ended` says
  // have ended get what their results say, the others are unfinished. Only
  // the run's own thread, or the interruption's once the results it reads
  // are final.
  base::Status Save(archive::RunState state, const std::vector<bool>& ended) EXCLUDES(mu_) {
    // An interruption may come while the run writes its own record: the
    // later record is then the interruption's.
    base::MutexLock lock(&mu_);
    if (!run_) return {};
    // One that comes before the first record has nothing to record.
    if (state == archive::RunState::kRunning) started_ = true;
    if (!started_) return {};
    // The callback runs within WriteRecord, under the lock taken here, which
    // the analysis cannot see through a lambda: it is handed what it reads.
    store::RunFiles& files = *files_;
    const std::vector<RobotResult>& results = results_;
    return run_->WriteRecord(files, state, robots_.size(),
                             [&](size_t i, archive::RecordRobot* r) {
                               r->name = robots_[i].Name;
                               r->host = robots_[i].Host;
                               if (ended[i]) {
                                 const RobotResult& result = results[i];
                                 r->state = result.complete ? archive::RobotState::kComplete
                                                            : archive::RobotState::kFailed;
                                 r->failures = result.failures;
                                 r->skipped = result.skipped;
                                 r->unstorable = result.unstorable;
                               }
                               for (store::SavedFiles::Saved& f : files.FilesOf(i))
                                 r->files.push_back({std::move(f.name), f.size, f.sha256});
                             });
  }

  // Tells a record that could not be written after the first: the run then
  // ends with failures whatever its robots did.
  void Told(const base::Status& st) EXCLUDES(mu_) {
    if (st.ok()) return;
    base::Log(base::Printable(st.text()));
    base::MutexLock lock(&mu_);
    failed_ = true;
  }

  // Whether the first record was written, or tried: from then on the run
  // is in the Destination's history.
  bool started() const EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return started_;
  }

  // Whether some write of the record failed.
  bool failed() const EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return failed_;
  }

 private:
  const std::vector<Robot>& robots_;
  const std::vector<RobotResult>& results_;
  // Guards the record being written, and whether a write failed.
  mutable base::Mutex mu_;
  archive::NewRun* run_ GUARDED_BY(mu_) = nullptr;
  store::RunFiles* files_ GUARDED_BY(mu_) = nullptr;
  bool started_ GUARDED_BY(mu_) = false;  // the first record was written, or tried
  bool failed_ GUARDED_BY(mu_) = false;
};

}  // namespace

base::InterruptWork InterruptionWork(Clock::time_point start, const std::vector<Robot>& robots,
                                     std::function<void()> cancel,
                                     std::function<std::vector<size_t>()> unfinished,
                                     std::function<void(const std::vector<size_t>&)> record) {
  return [start, &robots, cancel = std::move(cancel), unfinished = std::move(unfinished),
          record = std::move(record)] {
    if (cancel) cancel();
    std::vector<size_t> left = unfinished();
    if (record) record(left);
    return fmt::format("Backup interrupted after {} with {} of {} robots unfinished: {}",
                       base::FormatDuration(Clock::now() - start), left.size(),
                       robots.size(), Names(robots, left));
  };
}

Outcome Backup(store::Env& disk, const Project& project, Filter filter,
               const std::string& name) {
  // A setting that is wrong stops the command before anything is done.
  TimeLimits limits;
  check(ReadTimeLimits(&limits));
  return BackupWith(disk, project, filter, name, [limits](const Robot& robot) {
    return std::make_unique<ftp::Connection>(robot.Host, "21",
                                             std::chrono::milliseconds(limits.stall),
                                             std::chrono::milliseconds(limits.connect));
  });
}

Outcome BackupWith(store::Env& disk, const Project& project, Filter filter,
                   const std::string& name, const Controllers& controllers,
                   archive::Clock& clock) {
  if (!HasRobotsOrSaySo(project)) return Outcome::kDone;
  const std::vector<Robot>& robots = *project.Robots;
  // The monotonic clock for the elapsed time; the run's place takes the
  // wall clock for its folder's name.
  auto start = Clock::now();
  Dispatcher dispatcher(robots.size(), RobotsAtOnce(base::OpenFileLimit()),
                        [](std::function<void()> task) {
                          return base::StartTask(std::move(task), kTaskStack);
                        });
  // One result per robot, each written by its task alone before its robot
  // ends (Dispatcher marks it ended under its lock), and read only once the
  // dispatcher has seen that robot end.
  std::vector<RobotResult> results(robots.size());
  Recorder recorder(robots, results);
  const std::string tool = std::string("Vornatch ") + VORNATCH_VERSION;
  // The Destination's status files, the last a run writes, whether it ends
  // or is interrupted; what it tells of the other kinds' runs is read anew.
  std::vector<std::string_view> robot_names, kind_words;
  robot_names.reserve(robots.size());
  kind_words.reserve(std::size(kKinds));
  for (const Robot& r : robots) robot_names.push_back(r.Name);
  for (const Kind& k : kKinds) kind_words.push_back(k.word);
  auto write_status = [&] {
    return archive::WriteStatusFiles(disk, project.Destination, kind_words, robot_names, tool,
                                     clock.Now());
  };
  // From the run's first line to its last. Without a thread to catch them,
  // interruptions keep their default effect; the robots will find no
  // thread either.
  (void)base::CatchInterruptions(InterruptionWork(
      start, robots, [&recorder] { recorder.Cancel(); },
      [&dispatcher] { return dispatcher.Unfinished(); },
      [&](const std::vector<size_t>& unfinished) {
        std::vector<bool> ended(robots.size(), true);
        for (size_t i : unfinished) ended[i] = false;
        recorder.Told(recorder.Save(archive::RunState::kInterrupted, ended));
        if (recorder.started()) recorder.Told(write_status());
      }));
  base::Print("Backing up project...\n");
  // Made once, before any robot: without it nothing can be backed up.
  std::unique_ptr<archive::NewRun> run;
  check(archive::NewRun::Begin(disk, project.Destination, name, tool, clock, &run));
  const std::string& dest = run->folder();
  store::RunFiles files(disk, dest, Owners(robots, dest));
  recorder.Attach(run.get(), &files);
  // The robots' newest good copies before this run: what an unchanged file
  // is stored as. Without them (a Destination that cannot be listed now)
  // every file takes its own room.
  EarlierCopies earlier;
  {
    archive::Archive history(disk, project.Destination);
    std::vector<archive::Run> runs;
    if (history.Runs(name, &runs).ok()) earlier.Find(disk, history, runs, robots);
  }
  // Before any robot starts: a run killed outright leaves it so, which
  // every reader takes for a killed run once its lock is gone. Without it
  // nothing the run saves could be found again: nothing is downloaded.
  if (base::Status st = recorder.Save(archive::RunState::kRunning,
                                      std::vector<bool>(robots.size(), false));
      !st.ok()) {
    (void)disk.RemoveFolder(dest);
    check(st);
  }

  dispatcher.Run(
      [&](size_t i) {
        std::unique_ptr<ftp::Client> controller = controllers(robots[i]);
        results[i] = BackupRobot(robots[i], filter, dest, *controller, files, i, earlier);
      },
      [&](size_t i, const base::Status& st) {
        base::Log(base::Printable(robots[i].Name) + ": " + base::Printable(st.text()));
        results[i].failures.push_back(st.text());
      });
  // Every robot's task has returned; their threads may still be ending.
  base::WaitForTaskThreads();
  // Once a run, not once a file.
  if (base::Status why = files.LinkFailure(); !why.ok())
    base::Log("Unchanged files are stored in full, not shared with earlier runs: " +
              base::Printable(why.text()));
  std::vector<size_t> with_failures;
  for (size_t i = 0; i < robots.size(); ++i)
    if (!results[i].complete) with_failures.push_back(i);
  // Still within the interruptions' reach: one that comes now writes the
  // record itself, and ends the process before this thread goes on.
  recorder.Told(recorder.Save(
      with_failures.empty() ? archive::RunState::kComplete : archive::RunState::kFailures,
      std::vector<bool>(robots.size(), true)));
  base::ReleaseInterruptions();
  // Old runs go by the project's Keep, the run's own record written: this
  // run is the newest, and live. One that is cut short is finished by the
  // next removal.
  const bool removed = RemoveOldRuns(disk, project, name) == Outcome::kDone;
  bool status_written = true;
  if (base::Status st = write_status(); !st.ok()) {
    base::Log(base::Printable(st.text()));
    status_written = false;
  }
  const std::string elapsed = base::FormatDuration(Clock::now() - start);
  const Outcome outcome = with_failures.empty() && !recorder.failed() && removed && status_written
                              ? Outcome::kDone
                              : Outcome::kBackupFailures;
  if (with_failures.empty()) {
    base::Print("Backed up all robots in " + elapsed);
    return outcome;
  }
  base::Print(fmt::format("Backup finished in {} with failures on {} of {} robots: {}",
                          elapsed, with_failures.size(), robots.size(),
                          Names(robots, with_failures)));
  return outcome;
}

}  // namespace app
