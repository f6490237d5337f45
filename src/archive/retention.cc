#include "archive/retention.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/names.h"
#include "base/path.h"

namespace archive {
namespace {

// Records read at once while planning: each read is mostly parsing, and a
// plant keeps a thousand runs.
constexpr size_t kReaders = 8;
// Folders below a run folder, one inside the other, that removing goes
// into: a robot's Name makes a few; more is no folder of the tool's.
constexpr int kDeepest = 256;

// A robot of a record, as the rule counts it: its Name and which of that
// Name it is in the record.
using RobotKey = std::pair<std::string, size_t>;

// What a run's record says, for the rule: each robot and whether its copy
// is good.
struct Summary {
  bool read = false;
  std::vector<std::pair<RobotKey, bool>> robots;
};

void Summarize(Archive& archive, const Run& run, Summary* summary) {
  std::map<std::string, size_t, std::less<>> seen;
  base::Status st = archive.ReadRobots(run, [&](const RecordRobot& robot) {
    size_t k = seen[robot.name]++;
    summary->robots.push_back({{robot.name, k}, IsGood(run, robot)});
  });
  summary->read = st.ok();
  if (!st.ok()) summary->robots.clear();
}

// Summarizes the runs at `wanted` indices, several at once: the threads
// take the next index as they are free. Without threads, one after another.
void SummarizeAll(Archive& archive, const std::vector<Run>& runs,
                  const std::vector<size_t>& wanted, std::vector<Summary>* out) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t w = next++; w < wanted.size(); w = next++)
      Summarize(archive, runs[wanted[w]], &(*out)[wanted[w]]);
  };
  std::vector<std::thread> threads;
  const size_t count = std::min(wanted.size(), kReaders);
  for (size_t t = 1; t < count; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer readers, then
    }
  }
  work();
  for (std::thread& t : threads) t.join();
}

base::Status RemoveTree(store::Env& env, const std::string& path, int depth) {
  if (depth > kDeepest) return base::Status::Error("remove " + path + ": nested too deeply");
  std::vector<store::FolderEntry> entries;
  if (base::Status st = env.ListFolder(path, &entries); !st.ok())
    return st.WithText("remove " + path + ": " + st.text());
  for (const store::FolderEntry& e : entries) {
    const std::string child = base::JoinPath(path, e.name);
    // A link is removed, never followed: what it leads to is no run's.
    base::Status st = e.is_folder ? RemoveTree(env, child, depth + 1) : env.RemoveFile(child);
    if (!st.ok()) return e.is_folder ? st : st.WithText("remove " + child + ": " + st.text());
  }
  if (base::Status st = env.RemoveFolder(path); !st.ok())
    return st.WithText("remove " + path + ": " + st.text());
  return {};
}

}  // namespace

base::Status PlanRetention(Archive& archive, std::string_view kind, uint64_t keep,
                           RetentionPlan* plan) {
  *plan = RetentionPlan();
  std::vector<Run> runs;
  if (base::Status st = archive.Runs(kind, &runs); !st.ok()) return st;
  std::vector<size_t> readable;
  size_t newest = runs.size();
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].record != Run::Record::kRead) continue;
    readable.push_back(i);
    newest = i;
  }
  std::vector<Summary> summaries(runs.size());
  SummarizeAll(archive, runs, readable, &summaries);

  // Newest first: each robot's good copies counted as they come; a run
  // holds a kept copy when one of its robots' copies is good and among the
  // first `keep` of that robot.
  std::map<RobotKey, uint64_t> good;
  std::vector<bool> kept(runs.size(), false), any_good(runs.size(), false);
  for (size_t r = runs.size(); r > 0; --r) {
    for (const auto& [key, is_good] : summaries[r - 1].robots) {
      if (!is_good) continue;
      any_good[r - 1] = true;
      if (++good[key] <= keep) kept[r - 1] = true;
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    if (run.record != Run::Record::kRead || !summaries[i].read) {
      plan->unreadable.push_back({run.folder, run.record == Run::Record::kNone});
      continue;
    }
    if (i == newest || run.live() || kept[i]) continue;
    plan->removals.push_back(
        {run.folder, any_good[i] ? RetentionPlan::Why::kNewerCopies : RetentionPlan::Why::kNoGoodCopy});
  }
  return {};
}

base::Status RemoveRun(store::Env& env, const std::string& destination, const std::string& folder) {
  const std::string from = RunFolderPath(destination, folder);
  const std::string to = RunFolderPath(destination, RemovingName(folder));
  base::Status st = env.RenameIfFree(from, to, /*durable=*/true);
  if (st.IsNotSupported()) {
    // A file system that cannot refuse a taken name in one step: under the
    // Destination's lock nobody else makes that name meanwhile.
    store::FileId there;
    st = env.IdentityAt(to, &there);
    st = st.IsNotFound() ? env.RenameOver(from, to, /*durable=*/true)
                         : base::Status::AlreadyExists("the name is taken");
  }
  if (!st.ok()) return st.WithText("remove " + from + ": " + st.text());
  return RemoveTree(env, to, 0);
}

base::Status FinishRemovals(store::Env& env, const std::string& destination) {
  std::vector<store::FolderEntry> entries;
  base::Status st = env.ListFolder(destination, &entries);
  if (st.IsNotFound()) return {};
  if (!st.ok()) return st.WithText("remove " + destination + ": " + st.text());
  for (const store::FolderEntry& e : entries) {
    std::string_view run;
    if (!e.is_folder || !ParseRemovingName(e.name, &run)) continue;
    if (base::Status removed = RemoveTree(env, RunFolderPath(destination, e.name), 0);
        !removed.ok())
      return removed;
  }
  return {};
}

}  // namespace archive
