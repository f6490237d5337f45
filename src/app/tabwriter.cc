#include "app/tabwriter.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace app {
namespace {

constexpr size_t kTabWidth = 8;
constexpr size_t kPadding = 1;

struct Line {
  std::string_view text;  // without its line feed
  bool has_end;           // a line feed followed it
  size_t tab;             // position of its first tab, or npos
};

}  // namespace

size_t TextWidth(std::string_view text) {
  size_t n = 0;
  while (!text.empty()) {
    text.remove_prefix(std::max<size_t>(base::Utf8SequenceLength(text), 1));
    ++n;
  }
  return n;
}

std::string AlignColumns(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    lines.push_back({line, end != std::string_view::npos, line.find('\t')});
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }

  std::string out;
  for (size_t i = 0; i < lines.size();) {
    if (lines[i].tab == std::string_view::npos) {
      out += lines[i].text;
      if (lines[i].has_end) out += '\n';
      ++i;
      continue;
    }
    size_t block_end = i;
    size_t widest = 0;
    while (block_end < lines.size() &&
           lines[block_end].tab != std::string_view::npos) {
      const Line& l = lines[block_end++];
      widest = std::max(widest, TextWidth(l.text.substr(0, l.tab)));
    }
    size_t column = (widest + kPadding + kTabWidth - 1) / kTabWidth * kTabWidth;
    for (; i < block_end; ++i) {
      const Line& l = lines[i];
      std::string_view cell = l.text.substr(0, l.tab);
      out += cell;
      out.append((column - TextWidth(cell) + kTabWidth - 1) / kTabWidth, '\t');
      out += l.text.substr(l.tab + 1);
      if (l.has_end) out += '\n';
    }
  }
  return out;
}

}  // namespace app
