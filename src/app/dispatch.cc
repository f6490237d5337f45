#include "app/dispatch.h"

#include <algorithm>
#include <utility>

namespace app {
namespace {

// Descriptors one robot holds at most at once: its control connection, a
// data connection, the file being downloaded, the one before it while its
// digest is still being read back, and the two ends of the pipe its
// downloads are spliced through.
constexpr size_t kDescriptorsPerRobot = 6;
// Kept for the rest of the process: the standard streams, the files and
// sockets of a host name lookup, what a sanitizer opens.
constexpr size_t kDescriptorHeadroom = 32;
// The memory ceiling: a robot at work costs a few tens of KiB (its thread's
// stack pages, its buffers, the heap it takes), so 2,000 at once keep a run
// of any size well under 64 MiB (bench/RESULTS.md has the measurements), and
// a plant of up to 2,000 robots still starts all at once.
constexpr size_t kMostRobotsAtOnce = 2000;

}  // namespace

size_t RobotsAtOnce(size_t open_files) {
  size_t by_files = open_files > kDescriptorHeadroom
                        ? (open_files - kDescriptorHeadroom) / kDescriptorsPerRobot
                        : 0;
  return std::clamp<size_t>(by_files, 1, kMostRobotsAtOnce);
}

Dispatcher::Dispatcher(size_t robots, size_t at_once, Start start)
    : robots_(robots),
      at_once_(std::max<size_t>(at_once, 1)),
      start_(std::move(start)),
      ended_(robots, false) {}

void Dispatcher::Run(const std::function<void(size_t)>& work,
                     const std::function<void(size_t, const base::Status&)>& cannot_start) {
  const size_t wanted = std::min(robots_, at_once_);
  size_t started = 0;
  for (;;) {
    size_t ends_before = 0;
    {
      base::MutexLock lock(&mu_);
      while (next_ < robots_ && started == wanted) changed_.wait(mu_);
      if (next_ == robots_) break;
      ends_before = ends_;
      ++workers_;  // before it starts: it may be done before start_ returns
    }
    base::Status st = start_([this, &work] { Work(work); });
    if (st.ok()) {
      ++started;
      continue;
    }
    size_t orphan = 0;  // the robot that nothing can take
    {
      base::MutexLock lock(&mu_);
      --workers_;
      // The workers running may have taken every robot meanwhile.
      if (next_ == robots_) break;
      if (workers_ != 0) {
        // Tried again once a robot has ended (and maybe given back its
        // thread).
        while (ends_ == ends_before && next_ < robots_) changed_.wait(mu_);
        continue;
      }
      // Nothing runs that could take it: the next robot fails.
      orphan = next_++;
    }
    cannot_start(orphan, st);
    Ended(orphan);
  }
  base::MutexLock lock(&mu_);
  while (workers_ != 0) changed_.wait(mu_);
}

void Dispatcher::Work(const std::function<void(size_t)>& work) {
  for (;;) {
    size_t i = 0;
    {
      base::MutexLock lock(&mu_);
      if (next_ == robots_) {
        // Notified under the lock: once Run sees no worker, the dispatcher
        // may go.
        --workers_;
        changed_.notify_all();
        return;
      }
      i = next_++;
    }
    work(i);
    Ended(i);
  }
}

void Dispatcher::Ended(size_t i) {
  base::MutexLock lock(&mu_);
  ended_[i] = true;
  ++ends_;
  changed_.notify_all();
}

std::vector<size_t> Dispatcher::Unfinished() const {
  base::MutexLock lock(&mu_);
  std::vector<size_t> out;
  for (size_t i = 0; i < robots_; ++i)
    if (!ended_[i]) out.push_back(i);
  return out;
}

}  // namespace app
