// What changed between two copies of one robot's files, as their run
// records list them: a name only in the newer copy was added, one only in
// the older copy removed, and one in both whose size or digest differs
// changed. Names are compared as bytes, exactly as listed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/run_record.h"

namespace app {

struct FileChange {
  enum class What { kAdded, kChanged, kRemoved };
  What what;
  std::string name;

  bool operator==(const FileChange&) const = default;
};

struct FileChanges {
  size_t added = 0, changed = 0, removed = 0;
  std::vector<FileChange> files;  // sorted by the names' bytes

  bool none() const { return files.empty(); }
};

// The changes from `older` to `newer`. A list that names a file more than
// once counts its last entry, the copy that stood at the end of its run.
FileChanges CompareFiles(const std::vector<RecordFile>& older,
                         const std::vector<RecordFile>& newer);

}  // namespace app
