#include "app/file_changes.h"

#include <algorithm>

namespace app {
namespace {

// `files` by name, one entry per name: the last one listed.
std::vector<const RecordFile*> ByName(const std::vector<RecordFile>& files) {
  std::vector<const RecordFile*> sorted;
  sorted.reserve(files.size());
  for (const RecordFile& f : files) sorted.push_back(&f);
  // Stable, so that of equal names the last listed is the last of its run.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RecordFile* a, const RecordFile* b) { return a->name < b->name; });
  std::vector<const RecordFile*> once;
  once.reserve(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i)
    if (i + 1 == sorted.size() || sorted[i]->name != sorted[i + 1]->name)
      once.push_back(sorted[i]);
  return once;
}

}  // namespace

FileChanges CompareFiles(const std::vector<RecordFile>& older,
                         const std::vector<RecordFile>& newer) {
  const std::vector<const RecordFile*> a = ByName(older), b = ByName(newer);
  FileChanges changes;
  auto note = [&](FileChange::What what, const std::string& name, size_t* count) {
    changes.files.push_back({what, name});
    ++*count;
  };
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i]->name < b[j]->name)) {
      note(FileChange::What::kRemoved, a[i++]->name, &changes.removed);
    } else if (i == a.size() || b[j]->name < a[i]->name) {
      note(FileChange::What::kAdded, b[j++]->name, &changes.added);
    } else {
      if (a[i]->size != b[j]->size || a[i]->sha256 != b[j]->sha256)
        note(FileChange::What::kChanged, b[j]->name, &changes.changed);
      ++i;
      ++j;
    }
  }
  return changes;
}

}  // namespace app
