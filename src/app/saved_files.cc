#include "app/saved_files.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/text.h"

namespace app {

// Why no interleaving loses a saved file: a file is registered before it has
// its name, so whoever meets the name sees whose it is; a free name is taken
// by one rename that fails when the name exists, so of two downloads only
// one gets it; and a taken name is only ever replaced under `mu_`, after
// looking at the file there. A file system that cannot refuse a taken name
// has every placing done under `mu_` instead.
base::Status SavedFiles::Publish(size_t robot, ftp::LocalFile& file) {
  ftp::FileId id;
  if (base::Status st = file.Identity(&id); !st.ok()) return st;
  {
    base::MutexLock lock(&mu_);
    // A stale entry of the same identity was a file that is gone since.
    saved_[id] = Origin{robot, file.name()};
  }
  using Placed = ftp::LocalFile::Placed;
  Placed placed;
  base::Status st = file.PublishIfFree(&placed);
  if (st.ok() && placed == Placed::kYes) return st;

  base::MutexLock lock(&mu_);
  while (st.ok()) {
    ftp::FileId there;
    bool found = false;
    st = ftp::LocalFile::IdentityAt(file.path(), &there, &found);
    if (!st.ok()) break;
    if (!found && placed == Placed::kNameTaken) {
      // Gone meanwhile (not by this run, which never removes a saved file).
      st = file.PublishIfFree(&placed);
      if (st.ok() && placed == Placed::kYes) return st;
      continue;
    }
    auto it = found ? saved_.find(there) : saved_.end();
    if (it != saved_.end() && it->first != id &&
        (it->second.robot != robot || it->second.name != file.name())) {
      st = Refusal(file, it->second);
      break;
    }
    st = file.Publish();
    if (!st.ok()) break;
    if (it != saved_.end() && it->first != id) saved_.erase(it);
    return st;
  }
  saved_.erase(id);
  (void)file.Close();  // removes the temporary file
  return st;
}

base::Status SavedFiles::Refusal(const ftp::LocalFile& file, const Origin& there) const {
  const Robot& other = robots_[there.robot];
  return base::Status::Error(fmt::format(
      "{} not saved: {} already holds the copy this run saved from {} at {}",
      base::Printable(file.name()),
      base::Printable(base::JoinPath(base::JoinPath(run_folder_, other.Name), there.name)),
      base::Printable(other.Name), base::Printable(other.Host)));
}

}  // namespace app
