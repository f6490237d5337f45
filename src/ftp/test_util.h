// Helpers shared by the client's tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "ftp/ftp.h"

namespace ftp_test {

// Sends standard error to a file while alive; Text() gives what was written.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(::dup(2)) {
    ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() {
    Restore();
    std::fclose(file_);
  }
  std::string Text() {
    Restore();
    std::string s;
    std::rewind(file_);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) s.append(buf, n);
    return s;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// The log lines in `err` with their date and time removed.
inline std::vector<std::string> LogMessages(const std::string& err) {
  static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  std::vector<std::string> out;
  size_t start = 0;
  while (start < err.size()) {
    size_t lf = err.find('\n', start);
    std::string line = err.substr(start, lf - start);
    start = lf == std::string::npos ? err.size() : lf + 1;
    // A line without a stamp continues the entry before it.
    if (std::regex_search(line, stamp) || out.empty())
      out.push_back(std::regex_replace(line, stamp, ""));
    else
      out.back() += "\n" + line;
  }
  return out;
}

// `text` as a POSIX extended regular expression that matches it literally.
inline std::string Literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos)
      out += '\\';
    out += ch;
  }
  return out;
}

}  // namespace ftp_test
