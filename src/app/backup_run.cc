#include "app/backup_run.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "app/robot_backup.h"
#include "app/stall_limit.h"
#include "base/console.h"
#include "base/duration.h"
#include "base/log.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"
#include "base/thread.h"
#include "ftp/connection.h"
#include "store/saved_files.h"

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

}  // namespace

std::string RunFolderName(const std::tm& t, const std::string& name) {
  return fmt::format("{}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}_{}",
                     t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, name);
}

base::InterruptWork InterruptionWork(Clock::time_point start, const std::vector<Robot>& robots,
                                     store::RunFiles& files,
                                     std::function<std::vector<size_t>()> unfinished) {
  return [start, &robots, &files, unfinished = std::move(unfinished)] {
    files.Cancel();
    std::vector<size_t> left = unfinished();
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
  if (!project.Robots || project.Robots->empty()) {
    base::Print(
        "Your project does not have any robots. Please run `Vornatch add` to "
        "add one.\n");
    return Outcome::kDone;
  }
  const std::vector<Robot>& robots = *project.Robots;
  // One reading serves both the folder name and the total time: the wall
  // clock for the calendar, the monotonic clock for the elapsed time.
  auto start = Clock::now();
  std::tm local = base::LocalNow();
  const std::string dest = base::JoinPath(project.Destination, RunFolderName(local, name));
  Dispatcher dispatcher(robots.size(), RobotsAtOnce(base::OpenFileLimit()),
                        [](std::function<void()> task) {
                          return base::StartTask(std::move(task), kTaskStack);
                        });
  store::RunFiles files(disk, Owners(robots, dest));
  // From the run's first line to its last. Without a thread to catch them,
  // interruptions keep their default effect; the robots will find no
  // thread either.
  (void)base::CatchInterruptions(InterruptionWork(
      start, robots, files, [&dispatcher] { return dispatcher.Unfinished(); }));
  base::Print("Backing up project...\n");
  // Made once, before any robot: without it nothing can be backed up.
  check(files.MakeFolders(dest));

  // One result per robot, each written by its task alone before its robot
  // ends, and read only after the dispatcher has seen every robot end.
  std::vector<RobotResult> results(robots.size());
  dispatcher.Run(
      [&](size_t i) {
        ftp::Connection controller(robots[i].Host, "21",
                                   std::chrono::milliseconds(stall_limit));
        results[i] = BackupRobot(robots[i], filter, dest, controller, files, i);
      },
      [&](size_t i, const base::Status& st) {
        base::Log(base::Printable(robots[i].Name) + ": " + base::Printable(st.text()));
        results[i].failures.push_back(st.text());
      });
  base::ReleaseInterruptions();
  const std::string elapsed = base::FormatDuration(Clock::now() - start);

  std::vector<size_t> with_failures;
  for (size_t i = 0; i < robots.size(); ++i)
    if (!results[i].complete) with_failures.push_back(i);
  if (with_failures.empty()) {
    base::Print("Backed up all robots in " + elapsed);
    return Outcome::kDone;
  }
  base::Print(fmt::format("Backup finished in {} with failures on {} of {} robots: {}",
                          elapsed, with_failures.size(), robots.size(),
                          Names(robots, with_failures)));
  return Outcome::kBackupFailures;
}

}  // namespace app
