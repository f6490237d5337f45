#include "app/earlier_copies.h"

#include <string_view>
#include <utility>

#include "archive/names.h"
#include "archive/robot_matcher.h"
#include "base/path.h"

namespace app {
namespace {

// Records read back at most: a robot with no good copy in as many runs (a
// new one, one that is off for good) stores its files in full rather than
// have every run read the whole history of the kind.
constexpr size_t kMostRecords = 32;

}  // namespace

void EarlierCopies::Find(store::Env& disk, archive::Archive& archive,
                         const std::vector<archive::Run>& runs, const std::vector<Robot>& robots) {
  copies_.assign(robots.size(), Copy());
  std::vector<std::string_view> names;
  names.reserve(robots.size());
  for (const Robot& r : robots) names.push_back(r.Name);
  archive::RobotMatcher match(names);
  size_t left = robots.size(), read = 0;
  for (size_t r = runs.size(); r > 0 && left > 0 && read < kMostRecords; --r) {
    const archive::Run& run = runs[r - 1];
    if (run.record != archive::Run::Record::kRead) continue;
    ++read;
    const std::string folder = archive::RunFolderPath(archive.destination(), run.folder);
    // Its record is written last: whatever of the run changed after it was
    // changed since.
    store::FileInfo record;
    if (!disk.InfoAt(archive::RecordPath(folder), &record).ok()) continue;
    std::vector<size_t> found;
    match.Restart();
    base::Status st = archive.ReadRobots(run, [&](const archive::RecordRobot& robot) {
      const size_t i = match.Next(robot.name);
      if (i == archive::RobotMatcher::kNoRobot || copies_[i].found || !archive::IsGood(run, robot))
        return;
      Copy& c = copies_[i];
      c.folder = base::JoinPath(folder, robots[i].Name);
      c.written = record.modified;
      c.files.Assign(robot.files);
      found.push_back(i);
    });
    // What a record that cannot be read whole gave is not to be trusted.
    for (size_t i : found) {
      if (st.ok()) {
        copies_[i].found = true;
        --left;
      } else {
        copies_[i] = Copy();
      }
    }
  }
}

bool EarlierCopies::Of(size_t robot, const std::string& name,
                       store::RunFiles::Earlier* earlier) const {
  if (robot >= copies_.size() || !copies_[robot].found) return false;
  const Copy& c = copies_[robot];
  if (!c.files.Find(name, &earlier->size, &earlier->sha256)) return false;
  earlier->path = base::JoinPath(c.folder, name);
  earlier->written = c.written;
  return true;
}

}  // namespace app
