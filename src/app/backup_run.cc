#include "app/backup_run.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "app/fs.h"
#include "app/robot_backup.h"
#include "app/saved_files.h"
#include "app/stall_limit.h"
#include "base/console.h"
#include "base/duration.h"
#include "base/log.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"
#include "base/thread.h"
#include "ftp/local_file.h"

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

}  // namespace

std::string RunFolderName(const std::tm& t, const std::string& name) {
  return fmt::format("{}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}_{}",
                     t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, name);
}

base::InterruptWork InterruptionWork(Clock::time_point start, const std::vector<Robot>& robots,
                                     std::function<std::vector<size_t>()> unfinished) {
  return [start, &robots, unfinished = std::move(unfinished)] {
    ftp::LocalFile::RemoveTemporaries();
    std::vector<size_t> left = unfinished();
    return fmt::format("Backup interrupted after {} with {} of {} robots unfinished: {}",
                       base::FormatDuration(Clock::now() - start), left.size(),
                       robots.size(), Names(robots, left));
  };
}

bool Backup(const Project& project, Filter filter, const std::string& name) {
  // A setting that is wrong stops the command before anything is done.
  std::chrono::seconds stall_limit;
  check(StallLimit(&stall_limit));
  if (!project.Robots || project.Robots->empty()) {
    base::Print(
        "Your project does not have any robots. Please run `Vornatch add` to "
        "add one.\n");
    return true;
  }
  const std::vector<Robot>& robots = *project.Robots;
  // One reading serves both the folder name and the total time: the wall
  // clock for the calendar, the monotonic clock for the elapsed time.
  auto start = Clock::now();
  std::tm local = base::LocalNow();
  Dispatcher dispatcher(robots.size(), RobotsAtOnce(base::OpenFileLimit()),
                        [](std::function<void()> task) {
                          return base::StartTask(std::move(task), kTaskStack);
                        });
  // From the run's first line to its last. Without a thread to catch them,
  // interruptions keep their default effect; the robots will find no
  // thread either.
  (void)base::CatchInterruptions(
      InterruptionWork(start, robots, [&dispatcher] { return dispatcher.Unfinished(); }));
  base::Print("Backing up project...\n");
  const std::string dest = base::JoinPath(project.Destination, RunFolderName(local, name));
  // Made once, before any robot: without it nothing can be backed up.
  check(MakeFolders(dest));

  // One flag per robot, each written by its task alone before its robot
  // ends, and read only after the dispatcher has seen every robot end.
  std::unique_ptr<bool[]> failed(new bool[robots.size()]());
  // What the robots' downloads have put in place, shared by all of them.
  SavedFiles saved(robots, dest);
  std::vector<SavedFiles::ForRobot> publishers;
  publishers.reserve(robots.size());
  for (size_t i = 0; i < robots.size(); ++i) publishers.emplace_back(&saved, i);
  dispatcher.Run(
      [&](size_t i) {
        failed[i] = !BackupRobot(robots[i], filter, dest, publishers[i],
                                 std::chrono::milliseconds(stall_limit));
      },
      [&](size_t i, const base::Status& st) {
        base::Log(base::Printable(robots[i].Name) + ": " + base::Printable(st.text()));
        failed[i] = true;
      });
  base::ReleaseInterruptions();
  const std::string elapsed = base::FormatDuration(Clock::now() - start);

  std::vector<size_t> with_failures;
  for (size_t i = 0; i < robots.size(); ++i)
    if (failed[i]) with_failures.push_back(i);
  if (with_failures.empty()) {
    base::Print("Backed up all robots in " + elapsed);
    return true;
  }
  base::Print(fmt::format("Backup finished in {} with failures on {} of {} robots: {}",
                          elapsed, with_failures.size(), robots.size(),
                          Names(robots, with_failures)));
  return false;
}

}  // namespace app
