#include "base/path.h"

namespace base {
namespace {

// Appends `part` with each of its separators written as `style` writes them.
void AppendNative(std::string* out, std::string_view part, const PathStyle& style) {
  for (char c : part)
    out->push_back(style.separators.find(c) != std::string_view::npos ? style.separator : c);
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name, const PathStyle& style) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  AppendNative(&path, folder, style);
  path.push_back(style.separator);
  AppendNative(&path, name, style);
  return path;
}

bool StaysInside(std::string_view name, const PathStyle& style) {
  if (!name.empty() && style.separators.find(name[0]) != std::string_view::npos) return false;
  // "C:x" is relative to drive C's current folder, elsewhere all the same.
  if (style.drives && name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') return false;
  for (;;) {
    size_t end = name.find_first_of(style.separators);
    if (name.substr(0, end) == "..") return false;
    if (end == std::string_view::npos) return true;
    name.remove_prefix(end + 1);
  }
}

bool NamesKeptAsWritten(std::string_view path, const PathStyle& style) {
  if (!style.drops_trailing_dots) return true;
  for (;;) {
    size_t end = path.find_first_of(style.separators);
    std::string_view name = path.substr(0, end);
    if (name != "." && name != ".." && !name.empty() &&
        (name.back() == '.' || name.back() == ' '))
      return false;
    if (end == std::string_view::npos) return true;
    path.remove_prefix(end + 1);
  }
}

}  // namespace base
