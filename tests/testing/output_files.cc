#include "testing/output_files.h"

#include <algorithm>

namespace testing_util {

base::Status MemoryFile::Write(const char* data, size_t size) {
  size_t fits = std::min(size, room_ - std::min(room_, bytes_.size()));
  bytes_.append(data, fits);
  if (fits < size) return base::Status::Error("write memory: No space left on device");
  return {};
}

base::Status MemoryFile::WriteFailure(int err) const {
  return base::Status::Error("write memory: error " + std::to_string(err));
}

}  // namespace testing_util
