#include <system_error>

#include "testing/files.h"

namespace testing_util {

void RemoveTree(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace testing_util
