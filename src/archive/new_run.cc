#include "archive/new_run.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/destination_lock.h"
#include "archive/names.h"
#include "base/console.h"
#include "base/path.h"

namespace archive {
namespace {

// What the record is written in: few writes, little held.
constexpr size_t kRecordPiece = size_t{64} << 10;

class SystemClock final : public Clock {
 public:
  std::time_t Now() override { return std::time(nullptr); }
  void WaitForAnotherSecond(std::time_t t) override {
    while (std::time(nullptr) == t) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

}  // namespace

Clock& Clock::System() {
  static SystemClock* clock = new SystemClock;
  return *clock;
}

base::Status NewRun::Begin(store::Env& env, const std::string& destination,
                           std::string_view kind, std::string tool, Clock& clock,
                           std::unique_ptr<NewRun>* run) {
  if (base::Status st = env.MakeFolders(destination); !st.ok()) {
    // Told as the run folder it keeps from being made, as the run folder
    // itself would tell it.
    const std::string folder =
        RunFolderPath(destination, RunFolderName(base::LocalTimeOf(clock.Now()), kind));
    if (base::Status made = env.MakeFolders(folder); !made.ok()) st = made;
    return st.WithText("mkdir " + folder + ": " + st.text());
  }
  std::unique_ptr<DestinationLock> held;
  if (base::Status st = DestinationLock::Take(env, destination, &held); !st.ok()) return st;
  const std::string& lock_path = held->path();
  std::unique_ptr<NewRun> r(new NewRun(clock));

  // Every kind's runs: numbers are the Destination's, not a kind's.
  Archive archive(env, destination);
  std::vector<Run> runs;
  if (base::Status st = archive.Runs("", &runs); !st.ok()) return st;
  uint64_t number = 1;
  for (const Run& each : runs)
    if (each.record == Run::Record::kRead) number = std::max(number, each.head.run + 1);
  // A number a live run holds whose record is not written yet is taken too.
  for (bool got = false; !got; ++number) {
    if (number > kMostRuns) return base::Status::Error("lock " + lock_path + ": no number left");
    bool held_elsewhere = false;
    base::Status st = held->file().HeldElsewhere(number, &held_elsewhere);
    if (st.ok() && !held_elsewhere) st = held->file().Lock(number, /*wait=*/false, &got);
    if (!st.ok()) return st.WithText("lock " + lock_path + ": " + st.text());
    if (got) r->head_.run = number;
  }

  for (;;) {
    const std::time_t now = clock.Now();
    r->name_ = RunFolderName(base::LocalTimeOf(now), kind);
    r->folder_ = RunFolderPath(destination, r->name_);
    base::Status st = env.MakeFolder(r->folder_);
    if (st.ok()) {
      r->started_ = now;
      break;
    }
    if (!st.IsAlreadyExists()) return st.WithText("mkdir " + r->folder_ + ": " + st.text());
    clock.WaitForAnotherSecond(now);
  }
  // The folder's name outlives a power cut, and with it the record to come
  // (and a Destination made just now, its own).
  (void)env.SyncFolder(destination);
  const size_t sep = destination.find_last_of(base::NativePaths().separators);
  (void)env.SyncFolder(sep == std::string::npos ? "." : destination.substr(0, std::max<size_t>(sep, 1)));

  // Runs of this kind killed before: what they left in flight goes.
  for (const Run& each : runs)
    if (each.killed && each.kind == kind) archive.ClearStrays(each);

  r->locks_ = held->Give();
  r->head_.tool = std::move(tool);
  r->head_.kind = std::string(kind);
  r->head_.started = RecordTime(r->started_);
  *run = std::move(r);
  return {};
}

NewRun::~NewRun() {
  if (locks_) (void)locks_->Unlock(head_.run);
}

base::Status NewRun::WriteRecord(store::RunFiles& files, RunState state, size_t robots,
                                 const std::function<void(size_t, RecordRobot*)>& robot) {
  const std::string path = RecordPath(folder_);
  if (state != RunState::kRunning) {
    if (base::Status st = files.Flush(); !st.ok()) return st.WithText(path + ": " + st.text());
  }
  head_.state = state;
  head_.ended = state == RunState::kRunning ? std::string() : RecordTime(clock_.Now());
  // Written as it is made, a robot at a time: a plant's record runs to
  // tens of thousands of files, which need not be held twice over.
  RecordEncoder encoder(head_);
  size_t next = 0;
  std::string piece;
  RecordRobot entry;
  base::Status st = files.SaveRunFile(kRecordName, "this run's record", [&] {
    for (; next < robots && encoder.pending() < kRecordPiece; ++next) {
      entry = RecordRobot();
      robot(next, &entry);
      encoder.Add(entry);
    }
    if (next == robots) {
      encoder.End();
      ++next;
    }
    piece = encoder.Take();
    return std::string_view(piece);
  });
  if (!st.ok()) return st.WithText(path + ": " + st.text());
  return {};
}

}  // namespace archive
