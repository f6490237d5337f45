// What changed between two copies of one robot's files, as their run
// records list them: a name only in the newer copy was added, one only in
// the older copy removed, and one in both whose size or digest differs
// changed. Names are compared as bytes, exactly as listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/record.h"
#include "store/sha256.h"

namespace app {

using archive::RecordFile;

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

// One copy's files as comparing needs them: by name, one entry per name
// (of a name listed more than once, the last entry: the copy that stood at
// the end of its run), held in two allocations however many files there
// are, so that a plant's newest copies cost little to keep.
class FileList {
 public:
  FileList() = default;
  explicit FileList(const std::vector<RecordFile>& files) { Assign(files); }

  // Takes `files` in place of what the list held, in the room it has.
  void Assign(const std::vector<RecordFile>& files);
  // The size and digest listed for `name`; false when it is not listed.
  bool Find(std::string_view name, uint64_t* size, store::Sha256Digest* sha256) const;

 private:
  friend FileChanges CompareFiles(const FileList& older, const FileList& newer);
  struct Entry {
    size_t at;  // in bytes_: the name, then the digest
    size_t name_size, digest_size;
    uint64_t size;
  };
  std::string_view Name(const Entry& e) const { return {bytes_.data() + e.at, e.name_size}; }
  std::string_view Digest(const Entry& e) const {
    return {bytes_.data() + e.at + e.name_size, e.digest_size};
  }

  std::vector<Entry> entries_;  // sorted by name
  std::string bytes_;
};

// The changes from `older` to `newer`.
FileChanges CompareFiles(const FileList& older, const FileList& newer);
FileChanges CompareFiles(const std::vector<RecordFile>& older,
                         const std::vector<RecordFile>& newer);

}  // namespace app
