// The project file's content: one compact JSON object with the keys
// "Destination", "Version", "Robots" and, when set, "Keep" in this order;
// "Robots" is null while the list is absent, else an array of
// {"Name":...,"Host":...} objects; "Keep" a whole number.
// Both directions are pure functions of bytes and records.
#pragma once

#include <string>
#include <string_view>

#include "app/project.h"
#include "base/status.h"

namespace app {

// The exact bytes of the file for `project`: no white space, no line end.
std::string EncodeProject(const Project& project);

// Reads file content into `*project`, which it first empties. A key matches
// a field when it equals the field's name; failing that, when it differs only
// in ASCII letter case (the last such key wins). Unknown keys are skipped; a
// missing key or null leaves the field empty (an absent list for "Robots").
// Fails, saying what and where, on empty content, content that is not one
// well-formed JSON value in UTF-8, arrays and objects nested more than 64
// deep ("nested too deeply"), a top level that is not an object, and a
// value of the wrong kind for its field ("Keep": a whole number from 0 up).
base::Status ParseProject(std::string_view content, Project* project);

}  // namespace app
