#include "app/changes.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "app/run_folders.h"
#include "app/run_record.h"
#include "base/console.h"
#include "base/text.h"

namespace app {
namespace {

// The robots of one record by Name, so that the k-th robot of a Name is
// found without a walk through the whole record for each robot.
class RecordIndex {
 public:
  explicit RecordIndex(const RunRecord& record) : record_(record) {
    by_name_.reserve(record.robots.size());
    for (size_t i = 0; i < record.robots.size(); ++i) by_name_.push_back(i);
    // Stable: robots of one Name stay in record order.
    std::stable_sort(by_name_.begin(), by_name_.end(), [&](size_t a, size_t b) {
      return record.robots[a].name < record.robots[b].name;
    });
  }

  // The `k`-th robot (from 0) called `name` when it is complete in this
  // record, else null.
  const RecordRobot* Complete(const std::string& name, size_t k) const {
    if (record_.state == "running") return nullptr;
    auto first = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                  [&](size_t i, const std::string& n) {
                                    return record_.robots[i].name < n;
                                  });
    if (static_cast<size_t>(by_name_.end() - first) <= k) return nullptr;
    const RecordRobot& robot = record_.robots[first[static_cast<std::ptrdiff_t>(k)]];
    if (robot.name != name || robot.state != "complete") return nullptr;
    return &robot;
  }

 private:
  const RunRecord& record_;
  std::vector<size_t> by_name_;
};

// For each robot, how many robots before it in `robots` have its Name.
std::vector<size_t> Occurrences(const std::vector<Robot>& robots) {
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(robots.size());
  std::vector<size_t> k;
  k.reserve(robots.size());
  for (const Robot& r : robots) k.push_back(seen[r.Name]++);
  return k;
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
                       const std::string& newest_run) {
  const std::string who = base::Printable(name);
  switch (c.result) {
    case RobotChanges::Result::kNotComplete:
      return who + ": no complete backup in " + newest_run + "\n";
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
  report->robots.assign(robots.size(), RobotChanges());
  std::vector<std::string> runs;
  if (base::Status st = FindRuns(disk, destination, kind, &runs); !st.ok()) return st;

  // Runs without a record are passed over as if they were not there.
  RunRecord newest;
  size_t r = 0;
  while (r < runs.size() && !ReadRunRecord(disk, destination, runs[r], &newest)) ++r;
  if (r == runs.size()) return {};
  report->newest_run = runs[r];

  const std::vector<size_t> k = Occurrences(robots);
  // The robots complete in the newest run, with their copies there: each
  // waits for the first earlier run in which it is complete too.
  std::vector<std::pair<size_t, const RecordRobot*>> waiting;
  {
    const RecordIndex index(newest);
    for (size_t i = 0; i < robots.size(); ++i) {
      if (const RecordRobot* copy = index.Complete(robots[i].Name, k[i])) {
        report->robots[i].result = RobotChanges::Result::kNothingEarlier;
        waiting.emplace_back(i, copy);
      }
    }
  }
  // One older record at a time, each dropped once its robots are compared.
  for (++r; r < runs.size() && !waiting.empty(); ++r) {
    RunRecord older;
    if (!ReadRunRecord(disk, destination, runs[r], &older)) continue;
    const RecordIndex index(older);
    std::vector<std::pair<size_t, const RecordRobot*>> still;
    for (const auto& [i, newer] : waiting) {
      const RecordRobot* copy = index.Complete(robots[i].Name, k[i]);
      if (!copy) {
        still.emplace_back(i, newer);
        continue;
      }
      RobotChanges& c = report->robots[i];
      c.result = RobotChanges::Result::kCompared;
      c.older_run = runs[r];
      c.files = CompareFiles(copy->files, newer->files);
    }
    waiting = std::move(still);
  }
  return {};
}

Outcome Changes(store::Env& disk, const Project& project, std::string_view kind) {
  if (!project.Robots || project.Robots->empty()) {
    base::Print(
        "Your project does not have any robots. Please run `Vornatch add` to "
        "add one.\n");
    return Outcome::kDone;
  }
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
    base::Print(RobotLines(robots[i].Name, c, report.newest_run));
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
