#include "app/backup_run.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/robot_backup.h"
#include "app/saved_files.h"
#include "base/console.h"
#include "base/duration.h"
#include "base/path.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/wait_group.h"

namespace app {
namespace {

// A robot task needs little stack: its buffers live on the heap.
constexpr size_t kTaskStack = size_t{256} * 1024;

}  // namespace

std::string RunFolderName(const std::tm& t, const std::string& name) {
  return fmt::format("{}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}_{}",
                     t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, name);
}

bool Backup(const Project& project, Filter filter, const std::string& name) {
  if (!project.Robots || project.Robots->empty()) {
    base::Print(
        "Your project does not have any robots. Please run `Vornatch add` to "
        "add one.\n");
    return true;
  }
  // One reading serves both the folder name and the total time: the wall
  // clock for the calendar, the monotonic clock for the elapsed time.
  auto start = std::chrono::steady_clock::now();
  std::tm local = base::LocalNow();
  base::Print("Backing up project...\n");
  const std::string dest = base::JoinPath(project.Destination, RunFolderName(local, name));

  base::WaitGroup wg;
  // One flag per robot, each written by its task alone before it signals
  // `wg`, and read only after wg.Wait().
  std::unique_ptr<bool[]> failed(new bool[project.Robots->size()]());
  // What the robots' downloads have put in place, shared by all of them.
  SavedFiles saved(*project.Robots, dest);
  std::vector<SavedFiles::ForRobot> publishers;
  publishers.reserve(project.Robots->size());
  for (size_t i = 0; i < project.Robots->size(); ++i) publishers.emplace_back(&saved, i);
  for (size_t i = 0; i < project.Robots->size(); ++i) {
    wg.Add(1);
    check(base::StartTask(
        [robot = (*project.Robots)[i], filter, &dest, publisher = &publishers[i], &wg,
         flag = &failed[i]] { BackupRobot(robot, filter, dest, *publisher, wg, flag); },
        kTaskStack));
  }
  wg.Wait();
  const std::string elapsed =
      base::FormatDuration(std::chrono::steady_clock::now() - start);

  std::string names;
  size_t count = 0;
  for (size_t i = 0; i < project.Robots->size(); ++i) {
    if (!failed[i]) continue;
    if (count++ > 0) names += ", ";
    names += base::Printable((*project.Robots)[i].Name);
  }
  if (count == 0) {
    base::Print("Backed up all robots in " + elapsed);
    return true;
  }
  base::Print(fmt::format("Backup finished in {} with failures on {} of {} robots: {}",
                          elapsed, count, project.Robots->size(), names));
  return false;
}

}  // namespace app
