// Text checks shared by everything that writes outside input somewhere a
// person reads it or a file format fixes: UTF-8 validity, and a printable
// form for the console and the log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when `s`
// is empty or does not start with one. Overlong forms, surrogates
// (U+D800..U+DFFF) and code points above U+10FFFF are not valid.
size_t Utf8SequenceLength(std::string_view s);

// `text` with every byte that could act on a terminal spelled out as \xNN
// (lower-case hex): C0 controls, DEL, the C1 controls U+0080..U+009F (each
// byte of their UTF-8 form) and every byte that is not part of a valid UTF-8
// sequence. Everything else, UTF-8 included, is kept as it is, so ordinary
// text comes back unchanged.
std::string Printable(std::string_view text);

}  // namespace base
