/*
 * Makes real files for tests: a temporary folder with a random name, whole files read and written,
 * repeatable content, and listings of a tree. Paths cross between strings and std::filesystem as
 * UTF-8 through Utf8 and PathOf. Tree and Entries give paths relative to the root with "/" between
 * names, so results compare alike on each platform. TempDir removes its folder and everything in
 * it through RemoveTree when destroyed.
 */
#include "testing/files.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testing_util {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& p) {
  // The UTF-8 bytes are copied one by one into a std::string, unchanged.
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

namespace {

// `p` as UTF-8 with "/" between names on every platform.
std::string GenericUtf8(const fs::path& p) {
  std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

TempDir::TempDir() {
  std::random_device random;
  // Draws new random names until create_directory makes one; a taken name returns false, so it
  // gives up after 101 tries.
  for (int attempt = 0;; ++attempt) {
    fs::path p = fs::temp_directory_path() /
                 ("vornatch-test-" + std::to_string(random()) + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
    if (attempt == 100) throw std::runtime_error("cannot make a folder in " + p.string());
  }
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::Path(const std::string& name) const {
  // An empty name gives the folder itself, with no trailing separator.
  return Utf8(name.empty() ? path_ : path_ / PathOf(name));
}

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  f.close();
  // The check comes after close, so a failure that shows only when the buffer is flushed still
  // throws.
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // The seed sets the starting state; each byte is the top 8 bits of a linear congruential step.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A missing root gives an empty map.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out[GenericUtf8(fs::relative(e.path(), root))] = ReadFile(e.path());
  return out;
}

std::vector<std::string> Entries(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(GenericUtf8(fs::relative(e.path(), root)));
  // Sorted, so the order does not depend on how the file system lists its entries.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testing_util
