#include "store/temporaries.h"

namespace store {

bool Temporaries::Enter(const std::string& path) {
  base::MutexLock lock(&mu_);
  if (closed_) return false;
  paths_.insert(path);
  ++creating_;
  return true;
}

void Temporaries::Created(const std::string& path, bool exists) {
  base::MutexLock lock(&mu_);
  if (!exists) paths_.erase(path);
  if (--creating_ == 0) created_.notify_all();
}

void Temporaries::Leave(const std::string& path) {
  base::MutexLock lock(&mu_);
  paths_.erase(path);
}

std::vector<std::string> Temporaries::Close() {
  base::MutexLock lock(&mu_);
  closed_ = true;
  // A file entered but not yet created would appear after the removal.
  while (creating_ != 0) created_.wait(mu_);
  std::vector<std::string> out(paths_.begin(), paths_.end());
  paths_.clear();
  return out;
}

Temporaries& Temporaries::Process() {
  // Never destroyed: an interruption may close it while the process ends.
  static Temporaries* process = new Temporaries;
  return *process;
}

}  // namespace store
