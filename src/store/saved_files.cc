#include "store/saved_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "base/path.h"
#include "base/text.h"

namespace store {
namespace {

// A name that other processes keep taking and freeing while a file waits to
// be put there: give up rather than go round for ever.
constexpr int kMostAttempts = 100;

}  // namespace

// Why no interleaving loses a saved file:
// 1. A file is registered before it has its name, so whoever meets the name
//    finds whose it is.
// 2. A free name is taken by one step that fails when the name is taken
//    (PlaceIfFree), so of two files only one gets it.
// 3. A taken name is only ever replaced under `mu_`, after looking at the
//    file there; so is every placing on a file system that cannot refuse a
//    taken name.
base::Status SavedFiles::Publish(size_t owner, PendingFile& file) {
  FileId id;
  Saved saved{file.name(), 0, {}};
  bool refused = false;
  base::Status st = file.Digest(&saved.size, &saved.sha256);
  if (st.ok()) st = file.Identity(&id);
  if (st.ok()) {
    {
      base::MutexLock lock(&mu_);
      // A stale entry of the same identity was a file that is gone since.
      saved_[id] = Origin{owner, file.name()};
    }
    st = file.PlaceIfFree();
    if (st.IsAlreadyExists() || st.IsNotSupported()) {
      base::MutexLock lock(&mu_);
      st = PlaceWhereTaken(owner, file, id, /*can_refuse=*/!st.IsNotSupported(), &refused);
      if (st.ok()) Remember(owner, std::move(saved));
      else saved_.erase(id);
    } else {
      base::MutexLock lock(&mu_);
      if (st.ok()) Remember(owner, std::move(saved));
      else saved_.erase(id);
    }
    if (st.ok()) return st;
  }
  (void)file.Discard();
  // The codes that tell refusals apart are the refusals' alone.
  if (!refused && (st.IsAlreadyExists() || st.IsNotSupported()))
    st = base::Status::Error(st.text());
  return st;
}

base::Status SavedFiles::PlaceHeld(const std::string& temp, const FileId& id,
                                   const std::string& path, std::string holder) {
  base::MutexLock lock(&mu_);
  // Never over a file the run saved for an owner: that file would be gone
  // while its owner still lists it.
  FileId there;
  if (env_.IdentityAt(path, &there).ok()) {
    auto it = saved_.find(there);
    if (it != saved_.end() && it->second.owner != kHeld)
      return base::Status::AlreadyExists(
          fmt::format("{} holds {}", base::Printable(path), owners_[it->second.owner].holder));
  }
  // Registered before it has its name, as a download's file is; replaced
  // under the lock, so no download slips in between looking at the file
  // there and replacing it.
  saved_[id] = Origin{kHeld, path};
  if (base::Status st = env_.RenameOver(temp, path, /*durable=*/true); !st.ok()) {
    saved_.erase(id);
    return st;
  }
  for (auto it = saved_.begin(); it != saved_.end();) {
    if (it->second.owner == kHeld && it->second.name == path && it->first != id) {
      it = saved_.erase(it);
    } else {
      ++it;
    }
  }
  holders_[path] = std::move(holder);
  return {};
}

bool SavedFiles::Claim(const FileId& id, size_t owner, const std::string& name) {
  base::MutexLock lock(&mu_);
  auto [it, claimed] = saved_.try_emplace(id, Origin{owner, name});
  return claimed;
}

void SavedFiles::Unclaim(const FileId& id) {
  base::MutexLock lock(&mu_);
  saved_.erase(id);
}

void SavedFiles::Remember(size_t owner, Saved saved) {
  files_[owner].push_back(std::move(saved));
}

std::vector<SavedFiles::Saved> SavedFiles::FilesOf(size_t owner) const {
  base::MutexLock lock(&mu_);
  const std::vector<Saved>& all = files_[owner];
  // Each name's entries, in order; the first one's place gets the last one.
  std::vector<size_t> by_name(all.size());
  std::iota(by_name.begin(), by_name.end(), size_t{0});
  std::stable_sort(by_name.begin(), by_name.end(),
                   [&](size_t a, size_t b) { return all[a].name < all[b].name; });
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::vector<size_t> latest(all.size(), kNone);
  for (size_t b = 0, e = 0; b < by_name.size(); b = e) {
    for (e = b + 1; e < by_name.size() && all[by_name[e]].name == all[by_name[b]].name;) ++e;
    latest[by_name[b]] = by_name[e - 1];
  }
  std::vector<Saved> files;
  for (size_t i = 0; i < all.size(); ++i)
    if (latest[i] != kNone) files.push_back(all[latest[i]]);
  return files;
}

base::Status SavedFiles::PlaceWhereTaken(size_t owner, PendingFile& file, const FileId& id,
                                         bool can_refuse, bool* refused) {
  for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
    FileId there;
    base::Status st = env_.IdentityAt(file.path(), &there);
    if (!st.ok() && !st.IsNotFound())
      return st.WithText(fmt::format("stat {}: {}", file.path(), st.text()));
    const bool held = st.ok();
    if (!held && can_refuse) {
      // Freed meanwhile (not by this run, which never removes a saved file):
      // a free name again, taken only if still free.
      st = file.PlaceIfFree();
      if (!st.IsAlreadyExists()) return st;
      continue;
    }
    auto it = held ? saved_.find(there) : saved_.end();
    const bool saved_by_run = it != saved_.end() && it->first != id;
    if (saved_by_run && (it->second.owner != owner || it->second.name != file.name())) {
      *refused = true;
      return Refusal(file, owner, it->second);
    }
    // Nothing there, a file from outside the run, or this owner's own
    // earlier copy of this name: replaced.
    if (st = file.PlaceOver(); !st.ok()) return st;
    if (saved_by_run) saved_.erase(it);
    return st;
  }
  return base::Status::Error(fmt::format(
      "rename {}: the name was taken and freed again {} times", file.path(), kMostAttempts));
}

base::Status SavedFiles::Refusal(const PendingFile& file, size_t owner,
                                 const Origin& there) const {
  if (there.owner == kHeld) {
    auto holder = holders_.find(there.name);
    return base::Status::AlreadyExists(fmt::format(
        "{} not saved: {} already holds {}", base::Printable(file.name()),
        base::Printable(there.name), holder == holders_.end() ? "a file of this run" : holder->second));
  }
  const Owner& other = owners_[there.owner];
  std::string text = fmt::format("{} not saved: {} already holds {}", base::Printable(file.name()),
                                 base::Printable(base::JoinPath(other.folder, there.name)),
                                 other.holder);
  // The same robot's file under another letter case: this file system
  // cannot keep both names.
  if (there.owner == owner) return base::Status::NotSupported(std::move(text));
  return base::Status::AlreadyExists(std::move(text));
}

}  // namespace store
