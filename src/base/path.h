// Paths as the platform writes them: the separator the tool puts between
// names (and so prints), the characters that end a name, and whether a path
// may start with a drive ("C:"). Paths are joined and robot Names checked by
// these rules (path.cc) over the platform's conventions (path_posix.cc,
// path_win32.cc). Both sets of conventions are here, so that either
// platform's rules can be tested on any.
#pragma once

#include <string>
#include <string_view>

namespace base {

struct PathStyle {
  char separator;               // put between names
  std::string_view separators;  // every character that ends a name
  bool drives;                  // "C:" at the start names a drive
  // Characters by which a name would reach past the plain file of that name.
  std::string_view refused_in_names;
  // A name that ends in "." or " " is taken without them.
  bool drops_trailing_dots;
};

// "/" alone separates names; "\" is an ordinary character of a name.
inline constexpr PathStyle kPosixPaths = {'/', "/", false, "", false};
// "\" and "/" both separate names; "\" is the one written. ":" would name
// an alternate data stream of a file ("a:b" writes stream b of file a).
// Windows programs (Explorer, cmd, the editors) drop a "." or " " at the end
// of a name, so a file or folder made under such a name through the "\\?\"
// form could not be opened again by them.
inline constexpr PathStyle kWindowsPaths = {'\\', "/\\", true, ":", true};

// This platform's conventions.
const PathStyle& NativePaths();

// `folder`, the separator, then `name`, every separator in them written as
// the one the style writes: on POSIX the texts joined by "/", unchanged.
std::string JoinPath(std::string_view folder, std::string_view name,
                     const PathStyle& style = NativePaths());

// Whether `name`, joined below a folder, names something inside that folder:
// it does not start with a separator or a drive, and none of its parts is
// "..". An empty name is the folder itself.
bool StaysInside(std::string_view name, const PathStyle& style = NativePaths());

// Whether every name in `path` is one the platform's programs take as
// written: none ends in "." or " " where they would drop it ("." itself and
// ".." are no names but steps, and pass).
bool NamesKeptAsWritten(std::string_view path, const PathStyle& style = NativePaths());

}  // namespace base
