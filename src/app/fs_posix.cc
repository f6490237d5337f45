#include "app/fs.h"

#include <filesystem>
#include <system_error>

namespace app {

base::Status MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // create_directories treats a folder made by someone else between its
  // check and its mkdir as success, but reports a file in the way.
  if (ec) return base::Status::Error("mkdir " + path + ": " + ec.message());
  return base::Status::OK();
}

}  // namespace app
