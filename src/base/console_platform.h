// Inside base only: the platform's writes that console.cc builds Print and
// WriteStderr on (console_posix.cc, console_win32.cc). Nothing else may
// call them, as they pass by the gate that silences other threads.
#pragma once

#include <string_view>

namespace base {

enum class StandardStream { kOutput, kError };

// Writes all of `text` to the stream, in one call where the system allows
// it; a failure is dropped, as nowhere is left to report it.
void WriteStandardStream(StandardStream to, std::string_view text);

}  // namespace base
