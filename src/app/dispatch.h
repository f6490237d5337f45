// How a backup run puts its robots to work: in project order, with at most
// a given number at work at once, each as soon as a robot before it ends.
// A fixed set of worker tasks takes the robots one after another, so the
// number of threads stays within that bound however many robots there are.
// A worker that cannot be started (no thread to be had) is tried again each
// time a robot ends, while the workers already running take the robots; only
// when no worker runs at all does the next robot fail, as nothing could do
// its work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "base/thread_annotations.h"

namespace app {

// The most robots at work at once with `open_files` descriptors to spend
// (base::OpenFileLimit): what each robot holds at most, with room kept for
// the rest of the process, and never more than the memory ceiling; at
// least one.
size_t RobotsAtOnce(size_t open_files);

class Dispatcher {
 public:
  // Starts a task on a thread of its own (base::StartTask in the tool).
  using Start = std::function<base::Status(std::function<void()>)>;

  Dispatcher(size_t robots, size_t at_once, Start start);

  // Calls work(i) for every robot i, in order, on the worker tasks, and
  // returns once every robot's work has ended. A robot that no worker can
  // take gets cannot_start(i, the failure) on this thread instead.
  void Run(const std::function<void(size_t)>& work,
           const std::function<void(size_t, const base::Status&)>& cannot_start)
      EXCLUDES(mu_);

  // The robots whose work has not ended, started or not, in order. From any
  // thread, while Run runs and after.
  std::vector<size_t> Unfinished() const EXCLUDES(mu_);

 private:
  // A worker task: takes robots in order until none is left.
  void Work(const std::function<void(size_t)>& work) EXCLUDES(mu_);
  // Robot `i`'s work has ended.
  void Ended(size_t i) EXCLUDES(mu_);

  const size_t robots_;
  const size_t at_once_;
  const Start start_;

  // Guards the robots' progress; held by the workers only to take a robot or
  // to mark one ended, never while a robot is at work.
  mutable base::Mutex mu_;
  std::condition_variable_any changed_;  // a robot ended, or a worker left
  size_t next_ GUARDED_BY(mu_) = 0;      // the first robot not taken yet
  size_t workers_ GUARDED_BY(mu_) = 0;   // running
  size_t ends_ GUARDED_BY(mu_) = 0;      // robots ended so far
  std::vector<bool> ended_ GUARDED_BY(mu_);
};

}  // namespace app
