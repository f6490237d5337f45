#include "archive/archive.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "base/path.h"
#include "store/pending_file.h"

namespace archive {
namespace {

// Where a run stands among the runs whose records give their place: its
// number; or, before every numbered run, the instant it started.
std::optional<std::pair<int, int64_t>> PlaceOf(const Run& run) {
  if (run.record != Run::Record::kRead) return std::nullopt;
  if (run.head.run != 0) return std::pair<int, int64_t>(1, static_cast<int64_t>(run.head.run));
  int64_t started = 0;
  if (ParseRecordTime(run.head.started, &started)) return std::pair<int, int64_t>(0, started);
  return std::nullopt;
}

// By the local time in their names, then by the names.
bool ByName(const Run& a, const Run& b) {
  return std::tie(a.time, a.folder) < std::tie(b.time, b.folder);
}

// The runs in their order: those whose records give their place by it,
// then each of the others after the last run whose name gives no later
// time than its own.
void Order(std::vector<Run>* runs) {
  std::vector<Run> placed, others;
  for (Run& r : *runs) (PlaceOf(r) ? placed : others).push_back(std::move(r));
  std::sort(placed.begin(), placed.end(), [](const Run& a, const Run& b) {
    const auto pa = *PlaceOf(a), pb = *PlaceOf(b);
    return std::tie(pa, a.time, a.folder) < std::tie(pb, b.time, b.folder);
  });
  std::sort(others.begin(), others.end(), ByName);
  for (Run& r : others) {
    auto last = std::find_if(placed.rbegin(), placed.rend(),
                             [&](const Run& p) { return !ByName(r, p); });
    placed.insert(last.base(), std::move(r));
  }
  *runs = std::move(placed);
}

}  // namespace

bool IsGood(const Run& run, const RecordRobot& robot) {
  if (run.record != Run::Record::kRead || !run.head.state ||
      *run.head.state == RunState::kRunning)
    return false;
  if (robot.state == RobotState::kComplete) return true;
  return robot.state == RobotState::kFailed && !robot.unstorable.empty() &&
         robot.failures.size() == robot.unstorable.size();
}

base::Status Archive::Runs(std::string_view kind, std::vector<Run>* runs) {
  runs->clear();
  std::vector<store::FolderEntry> entries;
  base::Status st = env_.ListFolder(destination_, &entries);
  if (st.IsNotFound()) return {};
  if (!st.ok()) return st.WithText("list " + destination_ + ": " + st.text());
  for (store::FolderEntry& e : entries) {
    Run run;
    std::string_view run_kind;
    if (!e.is_folder || !ParseRunFolderName(e.name, &run.time, &run_kind)) continue;
    if (!kind.empty() && run_kind != kind) continue;
    run.kind = std::string(run_kind);
    run.folder = std::move(e.name);
    ReadHead(&run);
    runs->push_back(std::move(run));
  }
  FindKilled(runs);
  Order(runs);
  return {};
}

void Archive::ReadHead(Run* run) {
  run->head = RunRecord();
  std::unique_ptr<store::ReadableFile> file;
  base::Status st = env_.OpenFile(RecordPath(RunFolderPath(destination_, run->folder)), &file);
  if (st.IsNotFound()) {
    run->record = Run::Record::kNone;
    return;
  }
  if (st.ok()) st = ReadRecordHead(*file, &run->head);
  run->record = st.ok() ? Run::Record::kRead : Run::Record::kDamaged;
}

void Archive::FindKilled(std::vector<Run>* runs) {
  // The lock file is opened only when some record says "running". None
  // made yet: no run holds a lock. One that cannot be opened leaves every
  // such run live, as far as anyone can tell.
  std::unique_ptr<store::LockFile> locks;
  bool asked = false, none = false;
  for (Run& run : *runs) {
    if (!run.live()) continue;
    if (run.head.run == 0) {
      run.killed = true;  // an earlier version's: it took no lock
      continue;
    }
    if (!asked) {
      asked = true;
      base::Status st = env_.OpenLockFile(LockPath(destination_), /*to_lock=*/false, &locks);
      none = st.IsNotFound();
      if (!st.ok()) locks.reset();
    }
    bool held = false;
    if (locks && !locks->HeldElsewhere(run.head.run, &held).ok()) continue;
    if (!none && !locks) continue;
    if (held) continue;
    // A run that ends writes its last record before it gives its lock
    // back: read again, the record says how it ended.
    ReadHead(&run);
    run.killed = run.live();
  }
}

base::Status Archive::ReadRobots(const Run& run,
                                 const std::function<void(const RecordRobot&)>& each) {
  std::unique_ptr<store::ReadableFile> file;
  const std::string path = RecordPath(RunFolderPath(destination_, run.folder));
  if (base::Status st = env_.OpenFile(path, &file); !st.ok()) return st;
  RunRecord record;
  return ReadRecord(*file, &record, each);
}

void Archive::ClearStrays(const Run& run) {
  const std::string folder = RunFolderPath(destination_, run.folder);
  std::vector<std::string> folders = {folder};
  // The robots' folders, as its record names them: a killed run's first
  // record names every robot it was to back up.
  (void)ReadRobots(run, [&](const RecordRobot& robot) {
    if (!robot.name.empty() && base::StaysInside(robot.name))
      folders.push_back(base::JoinPath(folder, robot.name));
  });
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& f : folders) {
    std::vector<store::FolderEntry> entries;
    if (!env_.ListFolder(f, &entries).ok()) continue;
    for (const store::FolderEntry& e : entries)
      if (!e.is_folder && store::IsTemporaryName(e.name))
        (void)env_.RemoveFile(base::JoinPath(f, e.name));
  }
}

}  // namespace archive
