// The column aligner every help screen passes through. A block is a run of
// consecutive lines that hold a tab; in each block the cell before a line's
// first tab is padded with tab characters up to a common tab stop: the
// smallest multiple of 8 that leaves at least one column after the widest
// cell. Lines without a tab pass unchanged. Widths count characters (UTF-8
// code points), not bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace app {

std::string AlignColumns(std::string_view text);

// The number of characters in `text`; each byte that is no part of a valid
// UTF-8 sequence counts as one.
size_t TextWidth(std::string_view text);

}  // namespace app
