#include "app/tabwriter.h"

#include <algorithm>
#include <vector>

namespace app {
namespace {

constexpr size_t kTabWidth = 8;
constexpr size_t kPadding = 1;

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// bytes there form none (overlong forms and surrogates included).
size_t SequenceLength(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) {
    return i < s.size() && (byte(i) & 0xC0) == 0x80;
  };
  unsigned char b = byte(0);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (b == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (b == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

struct Line {
  std::string_view text;  // without its line feed
  bool has_end;           // a line feed followed it
  size_t tab;             // position of its first tab, or npos
};

}  // namespace

size_t TextWidth(std::string_view text) {
  size_t n = 0;
  while (!text.empty()) {
    text.remove_prefix(std::max<size_t>(SequenceLength(text), 1));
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
