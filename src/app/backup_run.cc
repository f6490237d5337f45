#include "app/backup_run.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "app/robot_backup.h"
#include "app/run_record.h"
#include "app/stall_limit.h"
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

// Whose files the run's store keeps apart: each robot, by its index, and
// after them the run itself, whose record is one of the files it saved.
std::vector<store::SavedFiles::Owner> Owners(const std::vector<Robot>& robots,
                                             const std::string& dest) {
  std::vector<store::SavedFiles::Owner> owners;
  owners.reserve(robots.size() + 1);
  for (const Robot& r : robots)
    owners.push_back({base::JoinPath(dest, r.Name),
                      "the copy this run saved from " + base::Printable(r.Name) + " at " +
                          base::Printable(r.Host)});
  owners.push_back({dest, "this run's record"});
  return owners;
}

// What the record is written in: few writes, little held.
constexpr size_t kRecordPiece = size_t{64} << 10;

// The run's record, kept in step with the run: written when the robots
// start, and again with how the run ended (or was interrupted). Each write
// puts a whole new record in place; one that fails is told, and the run
// then ends with failures whatever its robots did.
class Recorder {
 public:
  Recorder(store::RunFiles& files, const std::vector<Robot>& robots, const std::string& dest,
           const std::string& kind, std::time_t started)
      : files_(files), robots_(robots), dest_(dest), path_(base::JoinPath(dest, kRecordName)) {
    head_.tool = std::string("Vornatch ") + VORNATCH_VERSION;
    head_.kind = kind;
    head_.started = RecordTime(started);
  }

  // Writes the record of the run in `state`. `results` holds what each
  // robot came to, for the robots that `ended` says have ended; the others
  // are unfinished. Only the run's own thread, or the interruption's once
  // the robots' results it reads are final.
  void Save(std::string_view state, const std::vector<RobotResult>& results,
            const std::vector<bool>& ended) EXCLUDES(mu_) {
    // An interruption may come while the run writes its own record: the
    // later record is then the interruption's.
    base::MutexLock lock(&mu_);
    // One that comes before the run folder and its first record has
    // nothing to record.
    if (state == "running") started_ = true;
    if (!started_) return;
    head_.state = state;
    head_.ended = state == "running" ? std::string() : RecordTime(std::time(nullptr));
    // Written as it is made, a robot at a time: a plant's record runs to
    // tens of thousands of files, which need not be held twice over.
    RecordEncoder encoder(head_);
    size_t next = 0;
    std::string piece;
    base::Status st = files_.SaveWholeFile(robots_.size(), dest_, kRecordName, [&] {
      for (; next < robots_.size() && encoder.pending() < kRecordPiece; ++next) {
        RecordRobot r{robots_[next].Name, robots_[next].Host, "unfinished", {}, {}};
        if (ended[next]) {
          r.state = results[next].complete ? "complete" : "failed";
          r.failures = results[next].failures;
        }
        for (store::SavedFiles::Saved& f : files_.FilesOf(next))
          r.files.push_back({std::move(f.name), f.size, store::HexOf(f.sha256)});
        encoder.Add(r);
      }
      if (next == robots_.size()) {
        encoder.End();
        ++next;
      }
      piece = encoder.Take();
      return std::string_view(piece);
    });
    if (st.ok()) return;
    failed_ = true;
    // "<path>: <reason>": the failure's own text names the path already.
    std::string reason = st.text();
    if (size_t at = reason.find(path_ + ": "); at != std::string::npos)
      reason.erase(0, at + path_.size() + 2);
    base::Log(base::Printable(path_) + ": " + base::Printable(reason));
  }

  // Whether some write of the record failed.
  bool failed() const EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return failed_;
  }

 private:
  store::RunFiles& files_;
  const std::vector<Robot>& robots_;
  const std::string dest_;
  const std::string path_;
  // Guards the record being written, and whether a write failed.
  mutable base::Mutex mu_;
  RunRecord head_ GUARDED_BY(mu_);  // the run's own fields; no robots
  bool started_ GUARDED_BY(mu_) = false;  // the first record was written, or tried
  bool failed_ GUARDED_BY(mu_) = false;
};

}  // namespace

std::string RunFolderName(const std::tm& t, const std::string& name) {
  return fmt::format("{}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}_{}",
                     t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, name);
}

base::InterruptWork InterruptionWork(Clock::time_point start, const std::vector<Robot>& robots,
                                     store::RunFiles& files,
                                     std::function<std::vector<size_t>()> unfinished,
                                     std::function<void(const std::vector<size_t>&)> record) {
  return [start, &robots, &files, unfinished = std::move(unfinished),
          record = std::move(record)] {
    files.Cancel();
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
  std::chrono::seconds stall_limit;
  check(StallLimit(&stall_limit));
  return BackupWith(disk, project, filter, name, [stall_limit](const Robot& robot) {
    return std::make_unique<ftp::Connection>(robot.Host, "21",
                                             std::chrono::milliseconds(stall_limit));
  });
}

Outcome BackupWith(store::Env& disk, const Project& project, Filter filter,
                   const std::string& name, const Controllers& controllers) {
  if (!HasRobotsOrSaySo(project)) return Outcome::kDone;
  const std::vector<Robot>& robots = *project.Robots;
  // One reading serves both the folder name and the total time: the wall
  // clock for the calendar, the monotonic clock for the elapsed time.
  auto start = Clock::now();
  const std::time_t started = std::time(nullptr);
  std::tm local = base::LocalTimeOf(started);
  const std::string dest = base::JoinPath(project.Destination, RunFolderName(local, name));
  Dispatcher dispatcher(robots.size(), RobotsAtOnce(base::OpenFileLimit()),
                        [](std::function<void()> task) {
                          return base::StartTask(std::move(task), kTaskStack);
                        });
  store::RunFiles files(disk, Owners(robots, dest));
  Recorder recorder(files, robots, dest, name, started);
  // One result per robot, each written by its task alone before its robot
  // ends (Dispatcher marks it ended under its lock), and read only once the
  // dispatcher has seen that robot end.
  std::vector<RobotResult> results(robots.size());
  // From the run's first line to its last. Without a thread to catch them,
  // interruptions keep their default effect; the robots will find no
  // thread either.
  (void)base::CatchInterruptions(InterruptionWork(
      start, robots, files, [&dispatcher] { return dispatcher.Unfinished(); },
      [&](const std::vector<size_t>& unfinished) {
        std::vector<bool> ended(robots.size(), true);
        for (size_t i : unfinished) ended[i] = false;
        recorder.Save("interrupted", results, ended);
      }));
  base::Print("Backing up project...\n");
  // Made once, before any robot: without it nothing can be backed up.
  check(files.MakeFolders(dest));
  // Before any robot starts: a run killed outright leaves it so, which
  // every reader takes for a run that is not complete.
  recorder.Save("running", results, std::vector<bool>(robots.size(), false));

  dispatcher.Run(
      [&](size_t i) {
        std::unique_ptr<ftp::Client> controller = controllers(robots[i]);
        results[i] = BackupRobot(robots[i], filter, dest, *controller, files, i);
      },
      [&](size_t i, const base::Status& st) {
        base::Log(base::Printable(robots[i].Name) + ": " + base::Printable(st.text()));
        results[i].failures.push_back(st.text());
      });
  std::vector<size_t> with_failures;
  for (size_t i = 0; i < robots.size(); ++i)
    if (!results[i].complete) with_failures.push_back(i);
  // Still within the interruptions' reach: one that comes now writes the
  // record itself, and ends the process before this thread goes on.
  recorder.Save(with_failures.empty() ? "complete" : "failures", results,
                std::vector<bool>(robots.size(), true));
  base::ReleaseInterruptions();
  const std::string elapsed = base::FormatDuration(Clock::now() - start);
  const Outcome outcome =
      with_failures.empty() && !recorder.failed() ? Outcome::kDone : Outcome::kBackupFailures;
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
