// The backup run: every robot of the project at once, one task each, into a
// new run folder named after the local start time and the kind.
#include <chrono>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "app/backup_run.h"
#include "app/project.h"
#include "base/console.h"
#include "base/duration.h"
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

void Project::Backup(Filter filter, const std::string& name) {
  if (!Robots || Robots->empty()) {
    base::Print(
        "Your project does not have any robots. Please run `Vornatch add` to "
        "add one.\n");
    return;
  }
  // One reading serves both the folder name and the total time: the wall
  // clock for the calendar, the monotonic clock for the elapsed time.
  auto start = std::chrono::steady_clock::now();
  std::tm local = base::LocalNow();
  base::Print("Backing up project...\n");
  const std::string dest = Destination + "/" + RunFolderName(local, name);

  base::WaitGroup wg;
  for (const Robot& robot : *Robots) {
    wg.Add(1);
    check(base::StartTask(
        [robot, filter, &dest, &wg] { robot.Backup(filter, dest, wg); },
        kTaskStack));
  }
  wg.Wait();
  base::Print("Backed up all robots in " +
              base::FormatDuration(std::chrono::steady_clock::now() - start));
}

}  // namespace app
