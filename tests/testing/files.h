// Files for tests, on both platforms: a fresh folder removed at the end of
// the test, whole files read and written, test content, and what a folder
// holds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_util {

// A fresh, empty folder below the system's temporary folder, removed with
// everything in it (device names and long paths included) at the end of
// the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // path() / name as UTF-8, the form the tool's paths take.
  std::string Path(const std::string& name = "") const;

 private:
  std::filesystem::path path_;
};

// A path's UTF-8 form, and the path of a UTF-8 text (the tool's paths are
// UTF-8 on both platforms).
std::string Utf8(const std::filesystem::path& p);
std::filesystem::path PathOf(const std::string& utf8);

// Removes `dir` and everything below it, whatever the names (on Windows
// through the "\\?\" form, as device names and long paths need).
void RemoveTree(const std::filesystem::path& dir);

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& content);

// `n` bytes of content that differ from those of another seed, and have no
// run of the same byte (a file cut or shifted anywhere shows).
std::string Bytes(size_t n, unsigned seed = 0);

// Every regular file below `root`, by path relative to it ("/" between
// names), with its content.
std::map<std::string, std::string> Tree(const std::filesystem::path& root);

// Every entry below `root` (files, folders, links), by relative path.
std::vector<std::string> Entries(const std::filesystem::path& root);

}  // namespace testing_util
