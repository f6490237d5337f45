#include "archive/verify.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/names.h"
#include "base/mutex.h"
#include "base/path.h"
#include "base/thread_annotations.h"
#include "store/pending_file.h"
#include "store/sha256.h"

namespace archive {
namespace {

using What = Finding::What;

// One read of a worker: few calls for a large file, within the caches.
constexpr size_t kBuffer = size_t{256} << 10;
// Listed files handed to the workers and not yet told, at most: what the
// check holds of a run at once, whatever its size.
constexpr size_t kInFlight = 1024;

// One listed file to check, or a finding already made, kept in its place
// among the others.
struct Job {
  std::string path;  // empty: it has no place in the run folder (missing)
  std::string robot;
  std::string name;
  uint64_t size = 0;
  store::Sha256Digest sha256{};
  std::optional<Finding> made;  // told as it is, nothing looked at
};

// Digests by file identity, the oldest out first once `most` are kept.
class Digests {
 public:
  explicit Digests(size_t most) : most_(std::max<size_t>(most, 1)) {}

  bool Get(const store::FileId& id, uint64_t* size, store::Sha256Digest* sha256) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    auto it = known_.find(id);
    if (it == known_.end()) return false;
    *size = it->second.size;
    *sha256 = it->second.sha256;
    return true;
  }
  void Put(const store::FileId& id, uint64_t size, const store::Sha256Digest& sha256)
      EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    if (!known_.emplace(id, Known{size, sha256}).second) return;
    order_.push_back(id);
    if (order_.size() > most_) {
      known_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  struct Known {
    uint64_t size;
    store::Sha256Digest sha256;
  };
  const size_t most_;
  // Guards both: taken briefly by each worker before and after a file.
  base::Mutex mu_;
  std::map<store::FileId, Known> known_ GUARDED_BY(mu_);
  std::deque<store::FileId> order_ GUARDED_BY(mu_);  // oldest first
};

// The workers, and the order their findings are told in: each file's
// outcome waits in its slot until every file before it was told.
class Checker {
 public:
  using Tell = std::function<void(const Finding&)>;

  Checker(store::Env& env, const VerifyOptions& options, VerifyProgress* progress)
      : env_(env), digests_(options.digests_kept), progress_(progress), slots_(kInFlight) {
    const size_t n = std::max<size_t>(options.workers, 1);
    for (size_t i = 0; i < n; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads, or none: the caller's own thread checks then
      }
    }
  }
  ~Checker() {
    {
      base::MutexLock lock(&mu_);
      stopping_ = true;
      work_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
  }
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // Hands `job` on, waiting while kInFlight are under way, and tells what
  // is ready meanwhile in order.
  void Add(Job job, const Tell& tell) EXCLUDES(mu_) {
    if (threads_.empty()) {
      auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
      if (std::optional<Finding> f = Check(job, buffer.get())) tell(*f);
      return;
    }
    base::MutexLock lock(&mu_);
    while (next_ - told_ >= kInFlight) {
      TellReady(tell);
      if (next_ - told_ >= kInFlight) done_.wait(mu_);
    }
    Slot& s = slots_[next_ % kInFlight];
    s = Slot();
    queue_.emplace_back(next_++, std::move(job));
    work_.notify_one();
    TellReady(tell);
  }

  // Waits until every job handed on is checked, telling their findings.
  void Drain(const Tell& tell) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    for (;;) {
      TellReady(tell);
      if (told_ == next_) return;
      done_.wait(mu_);
    }
  }

 private:
  struct Slot {
    bool done = false;
    std::optional<Finding> finding;
  };

  // Tells the findings of the files checked, in order, up to the first
  // still under way. `tell` runs under the lock: the workers wait for a
  // slot only once kInFlight are done and not yet told.
  void TellReady(const Tell& tell) REQUIRES(mu_) {
    while (told_ < next_ && slots_[told_ % kInFlight].done) {
      Slot& s = slots_[told_ % kInFlight];
      if (s.finding) tell(*s.finding);
      s = Slot();
      ++told_;
    }
  }

  void Work() EXCLUDES(mu_) {
    auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
    for (;;) {
      std::pair<uint64_t, Job> next;
      {
        base::MutexLock lock(&mu_);
        while (queue_.empty() && !stopping_) work_.wait(mu_);
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      std::optional<Finding> f = Check(next.second, buffer.get());
      base::MutexLock lock(&mu_);
      Slot& s = slots_[next.first % kInFlight];
      s.done = true;
      s.finding = std::move(f);
      done_.notify_all();
    }
  }

  // What is wrong with the file of `job`, if anything.
  std::optional<Finding> Check(const Job& job, char* buffer) {
    uint64_t counted = 0;  // of its listed size, in the progress
    auto count = [&](uint64_t bytes) {
      bytes = std::min(bytes, job.size - counted);
      counted += bytes;
      if (progress_) progress_->bytes_done += bytes;
    };
    std::optional<Finding> f = Look(job, buffer, count);
    count(job.size);
    if (progress_) ++progress_->files_done;
    return f;
  }

  std::optional<Finding> Look(const Job& job, char* buffer,
                              const std::function<void(uint64_t)>& count) {
    if (job.made) return job.made;
    auto found = [&](What what, std::string reason = {}) {
      return Finding{what, job.robot, job.name, std::move(reason)};
    };
    if (job.path.empty()) return found(What::kMissing);
    store::FileInfo info;
    if (base::Status st = env_.InfoAt(job.path, &info); !st.ok())
      return st.IsNotFound() ? found(What::kMissing) : found(What::kUnreadable, st.text());
    if (!info.regular) return found(What::kNotRegular);
    if (info.size != job.size) return found(What::kChanged);
    uint64_t size = 0;
    store::Sha256Digest sha256{};
    if (!digests_.Get(info.id, &size, &sha256)) {
      std::unique_ptr<store::ReadableFile> file;
      if (base::Status st = env_.OpenFile(job.path, &file); !st.ok())
        return st.IsNotFound() ? found(What::kMissing) : found(What::kUnreadable, st.text());
      store::Sha256 hash;
      for (;;) {
        size_t got = 0;
        if (base::Status st = file->Read(buffer, kBuffer, &got); !st.ok())
          return found(What::kUnreadable, st.text());
        if (got == 0) break;
        hash.Update(std::string_view(buffer, got));
        size += got;
        count(got);
      }
      sha256 = hash.Finish();
      digests_.Put(info.id, size, sha256);
    }
    if (size != job.size || sha256 != job.sha256) return found(What::kChanged);
    return std::nullopt;
  }

  store::Env& env_;
  Digests digests_;
  VerifyProgress* const progress_;
  // Guards the queue, the slots and the counts of jobs handed on and told:
  // held by the caller's thread as it hands a job on or tells findings, and
  // by each worker as it takes a job or puts its outcome in its slot.
  base::Mutex mu_;
  std::condition_variable_any work_;  // a job was queued, or stopping_ set
  std::condition_variable_any done_;  // a slot was filled
  std::deque<std::pair<uint64_t, Job>> queue_ GUARDED_BY(mu_);
  std::vector<Slot> slots_ GUARDED_BY(mu_);  // by job number, kInFlight of them
  uint64_t next_ GUARDED_BY(mu_) = 0;  // the number the next job gets
  uint64_t told_ GUARDED_BY(mu_) = 0;  // jobs before it were told
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};

// A folder of robots in a run, as its identity tells it, and the files in
// it that none of its robots listed so far.
struct RobotFolder {
  store::FileId id;
  std::string robot;            // the first robot of the folder, to name it by
  std::set<std::string> strays;  // sorted by name
};

// Checks the robots of `run`, whose record read whole at first.
void CheckRun(store::Env& env, Archive& archive, const Run& run, Checker& checker,
              const Checker::Tell& tell, VerifySummary* summary) {
  const std::string run_folder = RunFolderPath(archive.destination(), run.folder);
  store::FileId run_id;
  const bool have_run_id = env.IdentityAt(run_folder, &run_id).ok();
  std::vector<RobotFolder> folders;
  base::Status st = archive.ReadRobots(run, [&](const RecordRobot& robot) {
    // A Name the backup refused keeps its files nowhere in the run folder,
    // and nothing outside it is looked at.
    const bool placed = base::StaysInside(robot.name) && base::NamesKeptAsWritten(robot.name);
    const std::string folder = placed ? base::JoinPath(run_folder, robot.name) : std::string();
    std::unordered_set<std::string_view> listed;
    for (const RecordFile& f : robot.files) listed.insert(f.name);
    store::FileId id;
    base::Status at = placed ? env.IdentityAt(folder, &id) : base::Status::NotFound("");
    auto unlisted = [&](const base::Status& why) {
      Job job;
      job.made = Finding{What::kFolderUnlisted, robot.name, "", why.text()};
      checker.Add(std::move(job), tell);
    };
    if (!at.ok() && !at.IsNotFound()) unlisted(at);
    if (at.ok()) {
      auto known = std::find_if(folders.begin(), folders.end(),
                                [&](const RobotFolder& f) { return f.id == id; });
      if (known != folders.end()) {
        for (std::string_view name : listed) known->strays.erase(std::string(name));
      } else {
        RobotFolder added{id, robot.name, {}};
        std::vector<store::FolderEntry> entries;
        if (base::Status ls = env.ListFolder(folder, &entries); !ls.ok()) {
          if (!ls.IsNotFound()) unlisted(ls);
        }
        // The record itself, where a robot's folder is the run folder.
        const bool is_run_folder = have_run_id && id == run_id;
        for (store::FolderEntry& e : entries) {
          if (e.is_folder || listed.count(e.name)) continue;
          if (is_run_folder && e.name == kRecordName) continue;
          added.strays.insert(std::move(e.name));
        }
        folders.push_back(std::move(added));
      }
    }
    for (const RecordFile& f : robot.files) {
      Job job;
      if (!folder.empty() && store::FileNameProblem(f.name).empty())
        job.path = base::JoinPath(folder, f.name);
      job.robot = robot.name;
      job.name = f.name;
      job.size = f.size;
      job.sha256 = f.sha256;
      checker.Add(std::move(job), tell);
      ++summary->files;
    }
  });
  checker.Drain(tell);
  // Changed since it was first read (removed, or written anew): what it
  // gave so far was told, and no stray is told from a record read in part.
  if (!st.ok()) {
    tell(Finding{What::kRecordUnreadable, "", "", ""});
    return;
  }
  for (const RobotFolder& f : folders)
    for (const std::string& name : f.strays) tell(Finding{What::kNotInRecord, f.robot, name, ""});
}

}  // namespace

base::Status VerifyRuns(store::Env& env, const std::string& destination, std::string_view kind,
                        const VerifyOptions& options, VerifyProgress* progress,
                        VerifyListener& listener, VerifySummary* summary) {
  *summary = VerifySummary();
  Archive archive(env, destination);
  std::vector<Run> runs;
  if (base::Status st = archive.Runs(kind, &runs); !st.ok()) return st;
  std::reverse(runs.begin(), runs.end());  // newest first

  // A first look at every record, without hashing: the totals, and which
  // records read whole (a damaged one is told before any of its files).
  std::vector<bool> whole(runs.size());
  uint64_t files_total = 0, bytes_total = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].record != Run::Record::kRead || runs[i].live()) continue;
    uint64_t files = 0, bytes = 0;
    whole[i] = archive
                   .ReadRobots(runs[i],
                               [&](const RecordRobot& robot) {
                                 files += robot.files.size();
                                 for (const RecordFile& f : robot.files) bytes += f.size;
                               })
                   .ok();
    if (!whole[i]) continue;
    files_total += files;
    bytes_total += bytes;
  }
  if (progress) {
    progress->files_total = files_total;
    progress->bytes_total = bytes_total;
    progress->counted = true;
  }

  Checker checker(env, options, progress);
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    if (run.record == Run::Record::kNone) continue;
    ++summary->records;
    if (run.live()) {
      ++summary->under_way;
      continue;
    }
    ++summary->checked;
    bool any = false;
    const Checker::Tell tell = [&](const Finding& f) {
      any = true;
      listener.Found(run, f);
    };
    if (!whole[i]) {
      tell(Finding{What::kRecordUnreadable, "", "", ""});
    } else {
      if (run.killed) tell(Finding{What::kKilled, "", "", ""});
      CheckRun(env, archive, run, checker, tell, summary);
    }
    listener.Checked(run);
    if (any) ++summary->runs_with_findings;
  }
  return {};
}

}  // namespace archive
