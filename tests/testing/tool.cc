#include "testing/tool.h"

#include <cstdlib>
#include <sstream>

namespace testing_util {

std::vector<std::string> ToolCommand() {
  static const std::vector<std::string> command = [] {
    const char* setting = std::getenv("VORNATCH_TEST_TOOL");
    if (setting == nullptr || *setting == '\0') return std::vector<std::string>{VORNATCH_BINARY};
    std::vector<std::string> words;
    std::istringstream in(setting);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }();
  return command;
}

bool ToolIsWindows() { return ToolCommand().back().ends_with(".exe"); }

std::vector<std::string> ToolArgv(const std::string& invoked_as) {
  std::vector<std::string> argv = ToolCommand();
  // Through the launcher the Windows program sees the first word as typed.
  if (ToolIsWindows()) argv.push_back(invoked_as.empty() ? "vornatch" : invoked_as);
  return argv;
}

RunResult RunTool(const std::vector<std::string>& words, const RunOptions& opts,
                  const std::string& invoked_as) {
  std::vector<std::string> argv = ToolArgv(invoked_as);
  if (!ToolIsWindows() && !invoked_as.empty()) argv[0] = invoked_as;
  argv.insert(argv.end(), words.begin(), words.end());
  return Run(ToolCommand()[0], argv, opts);
}

}  // namespace testing_util
