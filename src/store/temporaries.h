// The temporary files of the downloads under way, so that an interruption
// can remove every one of them before the process ends. A temporary file is
// entered before it is created and leaves once it is published or removed
// (LocalFile does both). Closing the list refuses every later entry, so that
// no temporary file comes into being after the interruption removed them.
#pragma once

#include <condition_variable>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace store {

class Temporaries {
 public:
  // Enters `path` before the file is created; false, entering nothing, once
  // the list is closed: the file must not be created then.
  bool Enter(const std::string& path) EXCLUDES(mu_);
  // After the attempt to create an entered `path`: the path stays entered
  // when the file exists, else it leaves.
  void Created(const std::string& path, bool exists) EXCLUDES(mu_);
  // `path` is no temporary file any more: published or removed.
  void Leave(const std::string& path) EXCLUDES(mu_);
  // Refuses every later Enter, waits for the creations under way to end,
  // and hands out every temporary file that exists (once: later calls get
  // none).
  std::vector<std::string> Close() EXCLUDES(mu_);

  // The process's list, which every LocalFile keeps.
  static Temporaries& Process();

 private:
  // Guards the list: held briefly by every download task as its temporary
  // file is entered, created or leaves, and by the interruption as it closes
  // the list. Nothing else is done under it.
  base::Mutex mu_;
  std::condition_variable_any created_;  // notified as creations end
  std::set<std::string> paths_ GUARDED_BY(mu_);
  int creating_ GUARDED_BY(mu_) = 0;  // entered, creation under way
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace store
