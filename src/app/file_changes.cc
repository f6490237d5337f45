#include "app/file_changes.h"

#include <algorithm>

namespace app {

void FileList::Assign(const std::vector<RecordFile>& files) {
  entries_.clear();
  bytes_.clear();
  size_t total = 0;
  for (const RecordFile& f : files) total += f.name.size() + f.sha256.size();
  entries_.reserve(files.size());
  bytes_.reserve(total);
  for (const RecordFile& f : files) {
    entries_.push_back({bytes_.size(), f.name.size(), f.sha256.size(), f.size});
    bytes_ += f.name;
    bytes_.append(reinterpret_cast<const char*>(f.sha256.data()), f.sha256.size());
  }
  // Stable, so that of equal names the last listed is the last of its run;
  // that one is kept.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [this](const Entry& a, const Entry& b) { return Name(a) < Name(b); });
  auto last = std::unique(entries_.rbegin(), entries_.rend(), [this](const Entry& a, const Entry& b) {
    return Name(a) == Name(b);
  });
  entries_.erase(entries_.begin(), last.base());
}

bool FileList::Find(std::string_view name, uint64_t* size, store::Sha256Digest* sha256) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [this](const Entry& e, std::string_view n) { return Name(e) < n; });
  if (it == entries_.end() || Name(*it) != name) return false;
  const std::string_view digest = Digest(*it);
  if (digest.size() != sha256->size()) return false;
  *size = it->size;
  std::copy(digest.begin(), digest.end(), sha256->begin());
  return true;
}

FileChanges CompareFiles(const FileList& older, const FileList& newer) {
  const std::vector<FileList::Entry>&a = older.entries_, &b = newer.entries_;
  FileChanges changes;
  auto note = [&](FileChange::What what, std::string_view name, size_t* count) {
    changes.files.push_back({what, std::string(name)});
    ++*count;
  };
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && older.Name(a[i]) < newer.Name(b[j]))) {
      note(FileChange::What::kRemoved, older.Name(a[i++]), &changes.removed);
    } else if (i == a.size() || newer.Name(b[j]) < older.Name(a[i])) {
      note(FileChange::What::kAdded, newer.Name(b[j++]), &changes.added);
    } else {
      if (a[i].size != b[j].size || older.Digest(a[i]) != newer.Digest(b[j]))
        note(FileChange::What::kChanged, newer.Name(b[j]), &changes.changed);
      ++i;
      ++j;
    }
  }
  return changes;
}

FileChanges CompareFiles(const std::vector<RecordFile>& older,
                         const std::vector<RecordFile>& newer) {
  return CompareFiles(FileList(older), FileList(newer));
}

}  // namespace app
