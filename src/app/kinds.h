// The backup kinds: the word the user types, its help text and its file-name
// rule.
#pragma once

#include <string_view>

namespace app {

// A file-name rule: true when the listed name is to be downloaded. Stateless,
// so robot tasks call it at the same time.
using Filter = bool (*)(std::string_view filename);

struct Kind {
  std::string_view word;  // also the name handed to the backup run
  std::string_view help;
  Filter filter;
};

// The ten kinds in the order the backup level lists them.
extern const Kind kKinds[10];

// The tail of `filename` from its last ".", provided no "/" or "\" follows
// that dot; empty otherwise.
std::string_view Extension(std::string_view filename);

}  // namespace app
