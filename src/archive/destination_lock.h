// DestinationLock: the Destination's own lock in its lock file
// (vornatch.lock, at kDestinationLock), held while a run takes its number
// and makes its folder, and while old runs are removed, so that neither
// ever meets the other. Given back when destroyed, or when its process
// ends, however it ends.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "store/env.h"

namespace archive {

class DestinationLock {
 public:
  // Takes the lock of `destination`, which exists, waiting while another
  // holds it. The failure reads "lock <path>: <reason>".
  static base::Status Take(store::Env& env, const std::string& destination,
                           std::unique_ptr<DestinationLock>* lock);
  ~DestinationLock();
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;

  // The lock file it is held in, for the other locks of its holder.
  store::LockFile& file() { return *file_; }
  const std::string& path() const { return path_; }
  // Gives the lock back, keeping the file and its other locks.
  std::unique_ptr<store::LockFile> Give();

 private:
  DestinationLock(std::unique_ptr<store::LockFile> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  std::unique_ptr<store::LockFile> file_;
  const std::string path_;
};

}  // namespace archive
