#include "testing/log_lines.h"

#include <gtest/gtest.h>

#include <regex>
#include <string_view>

namespace testing_util {
namespace {

const std::regex& Stamp() {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return stamp;
}

}  // namespace

std::vector<std::string> LogMessages(const std::string& err) {
  std::vector<std::string> messages;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    std::string line = err.substr(pos, end == std::string::npos ? end : end - pos);
    pos = end == std::string::npos ? err.size() : end + 1;
    std::smatch m;
    if (!std::regex_search(line, m, Stamp())) {
      ADD_FAILURE() << "not a log line: " << line;
      messages.push_back(line);
      continue;
    }
    messages.push_back(m.suffix());
  }
  return messages;
}

std::vector<std::string> LogEntries(const std::string& err) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < err.size()) {
    size_t lf = err.find('\n', start);
    std::string line = err.substr(start, lf - start);
    start = lf == std::string::npos ? err.size() : lf + 1;
    if (std::regex_search(line, Stamp()) || out.empty())
      out.push_back(std::regex_replace(line, Stamp(), ""));
    else
      out.back() += "\n" + line;
  }
  return out;
}

std::vector<std::string> Only(const std::vector<std::string>& lines,
                              const std::string& start) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(start, 0) == 0) out.push_back(l);
  return out;
}

std::string Literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos)
      out += '\\';
    out += ch;
  }
  return out;
}

}  // namespace testing_util
