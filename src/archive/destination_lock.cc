/*
 * Takes the Destination's own lock at kDestinationLock, waiting for it; the destructor unlocks it,
 * and Give unlocks it while handing back the open lock file.
 */
#include "archive/destination_lock.h"

#include <utility>

#include "archive/names.h"

namespace archive {

base::Status DestinationLock::Take(store::Env& env, const std::string& destination,
                                   std::unique_ptr<DestinationLock>* lock) {
  const std::string path = LockPath(destination);
  std::unique_ptr<store::LockFile> file;
  base::Status st = env.OpenLockFile(path, /*to_lock=*/true, &file);
  bool got = false;
  if (st.ok()) st = file->Lock(kDestinationLock, /*wait=*/true, &got);
  // A lock call that succeeds without granting the lock still counts as a failure.
  if (st.ok() && !got) st = base::Status::Error("not taken");
  if (!st.ok()) return st.WithText("lock " + path + ": " + st.text());
  lock->reset(new DestinationLock(std::move(file), path));
  return {};
}

DestinationLock::~DestinationLock() {
  // After Give, file_ is empty and nothing is unlocked twice.
  if (file_) (void)file_->Unlock(kDestinationLock);
}

std::unique_ptr<store::LockFile> DestinationLock::Give() {
  (void)file_->Unlock(kDestinationLock);
  return std::move(file_);
}

}  // namespace archive
