#include "app/changes.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "archive/archive.h"
#include "archive/record.h"
#include "archive/robot_matcher.h"
#include "base/console.h"
#include "base/text.h"

namespace app {
namespace {

using archive::RecordRobot;

using archive::RobotMatcher;

// The Names of `robots`, for a RobotMatcher.
std::vector<std::string_view> NamesOf(const std::vector<Robot>& robots) {
  std::vector<std::string_view> names;
  names.reserve(robots.size());
  for (const Robot& r : robots) names.push_back(r.Name);
  return names;
}

// Reads the robots of `run`'s record, handing `good` the project index and
// the record entry of each robot of the project whose copy there is good.
// What `good` was told stands only when this returns true.
bool ReadGoodRobots(archive::Archive& archive, const archive::Run& run, RobotMatcher& match,
                    const std::function<void(size_t, const RecordRobot&)>& good) {
  match.Restart();
  base::Status st = archive.ReadRobots(run, [&](const RecordRobot& robot) {
    size_t i = match.Next(robot.name);
    if (i != RobotMatcher::kNoRobot && archive::IsGood(run, robot)) good(i, robot);
  });
  return st.ok();
}

char Mark(FileChange::What what) {
  switch (what) {
    case FileChange::What::kAdded:
      return '+';
    case FileChange::What::kChanged:
      return 'M';
    case FileChange::What::kRemoved:
      return '-';
  }
  return '?';
}

// A robot's line, and its files' lines after it.
std::string RobotLines(const std::string& name, const RobotChanges& c,
                       const ChangesReport& report) {
  const std::string who = base::Printable(name);
  switch (c.result) {
    case RobotChanges::Result::kNotComplete:
      return who + ": no complete backup in " + report.newest_run +
             (report.newest_killed ? " (the run was killed)\n" : "\n");
    case RobotChanges::Result::kNothingEarlier:
      return who + ": no earlier complete backup to compare with\n";
    case RobotChanges::Result::kCompared:
      break;
  }
  if (c.files.none()) return who + ": no changes since " + c.older_run + "\n";
  std::string lines = fmt::format("{}: {} added, {} changed, {} removed since {}\n", who,
                                  c.files.added, c.files.changed, c.files.removed, c.older_run);
  for (const FileChange& f : c.files.files) {
    lines += "  ";
    lines += Mark(f.what);
    lines += ' ';
    lines += base::Printable(f.name);
    lines += '\n';
  }
  return lines;
}

}  // namespace

base::Status FindChanges(store::Env& disk, const std::string& destination, std::string_view kind,
                         const std::vector<Robot>& robots, ChangesReport* report) {
  report->newest_run.clear();
  report->newest_killed = false;
  report->robots.assign(robots.size(), RobotChanges());
  archive::Archive archive(disk, destination);
  std::vector<archive::Run> runs;
  if (base::Status st = archive.Runs(kind, &runs); !st.ok()) return st;

  // The newest run with a record (runs without one are passed over as if
  // they were not there), and the good copies of the robots in it: each
  // waits for the newest earlier run in which its copy is good too.
  size_t r = runs.size();
  while (r > 0 && runs[r - 1].record == archive::Run::Record::kNone) --r;
  if (r == 0) return {};
  const archive::Run& newest = runs[--r];
  report->newest_run = newest.folder;
  report->newest_killed = newest.killed;
  const std::vector<std::string_view> names = NamesOf(robots);
  RobotMatcher match(names);
  std::vector<FileList> newer(robots.size());
  std::vector<bool> waiting(robots.size());
  if (!ReadGoodRobots(archive, newest, match, [&](size_t i, const RecordRobot& robot) {
        newer[i].Assign(robot.files);
        waiting[i] = true;
      }))
    return {};  // damaged: no copy in it is known whole
  size_t left = 0;
  for (size_t i = 0; i < robots.size(); ++i) {
    if (!waiting[i]) continue;
    report->robots[i].result = RobotChanges::Result::kNothingEarlier;
    ++left;
  }

  // One older record at a time, each robot compared as it is read, and no
  // further back than some robot still needs.
  while (r > 0 && left > 0) {
    const archive::Run& older_run = runs[--r];
    if (older_run.record != archive::Run::Record::kRead) continue;
    std::vector<std::pair<size_t, FileChanges>> found;
    FileList older;  // each robot's in turn, in the same room
    if (!ReadGoodRobots(archive, older_run, match, [&](size_t i, const RecordRobot& robot) {
          if (!waiting[i]) return;
          older.Assign(robot.files);
          found.emplace_back(i, CompareFiles(older, newer[i]));
        }))
      continue;
    for (auto& [i, files] : found) {
      RobotChanges& c = report->robots[i];
      c.result = RobotChanges::Result::kCompared;
      c.older_run = older_run.folder;
      c.files = std::move(files);
      waiting[i] = false;
      --left;
    }
  }
  return {};
}

Outcome Changes(store::Env& disk, const Project& project, std::string_view kind) {
  if (!HasRobotsOrSaySo(project)) return Outcome::kDone;
  const std::vector<Robot>& robots = *project.Robots;
  ChangesReport report;
  check(FindChanges(disk, project.Destination, kind, robots, &report));
  if (report.newest_run.empty()) {
    base::Print(fmt::format("No backup of kind {} in {}", kind,
                            base::Printable(project.Destination)));
    return Outcome::kNotCompared;
  }

  size_t changed = 0;
  std::vector<size_t> not_compared;
  for (size_t i = 0; i < robots.size(); ++i) {
    const RobotChanges& c = report.robots[i];
    // A robot's lines go out in one piece.
    base::Print(RobotLines(robots[i].Name, c, report));
    if (c.result != RobotChanges::Result::kCompared)
      not_compared.push_back(i);
    else if (!c.files.none())
      ++changed;
  }
  std::string last = fmt::format("{} of {} robots changed since their previous backup",
                                 changed, robots.size());
  if (not_compared.empty()) {
    base::Print(last);
    return changed == 0 ? Outcome::kDone : Outcome::kRobotsChanged;
  }
  last += fmt::format("; {} not compared: ", not_compared.size());
  for (size_t n = 0; n < not_compared.size(); ++n) {
    if (n > 0) last += ", ";
    last += base::Printable(robots[not_compared[n]].Name);
  }
  base::Print(last);
  return Outcome::kNotCompared;
}

}  // namespace app
