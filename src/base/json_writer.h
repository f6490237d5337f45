// Writing JSON strings in the project file's form. Besides the usual escapes,
// "<", ">", "&", U+2028 and U+2029 are written as \u escapes, and every byte
// that is not part of a valid UTF-8 sequence becomes \ufffd, so the output is
// always valid UTF-8 whatever the input text holds.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Appends `text` to `out` as a quoted JSON string.
void AppendJsonString(std::string* out, std::string_view text);

}  // namespace base
