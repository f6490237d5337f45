#include "app/fs.h"

#include <filesystem>
#include <system_error>

namespace app {

base::Status MakeFolders(const std::string& path) {
  std::error_code ec;
  // The path is UTF-8 on every platform; a plain std::string would be read
  // in the ANSI code page on Windows.
  std::filesystem::create_directories(
      std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  // create_directories treats a folder made by someone else between its
  // check and its mkdir as success, but reports a file in the way.
  if (ec) return base::Status::Error("mkdir " + path + ": " + ec.message());
  return base::Status::OK();
}

}  // namespace app
