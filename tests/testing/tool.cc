#include "testing/tool.h"

#include <cstdio>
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
  RunResult r = Run(ToolCommand()[0], argv, opts);
  // Under wine a start now and then ends with status 1 and not a byte on
  // either stream (wine's own messages are off): wine's, not the tool's,
  // which never ends so (`changes`, its one command that ends with 1, says
  // its lines first). The command had not begun, so it is started again,
  // and the test's log says so.
  for (int again = 0; ToolIsWindows() && again < 2 && r.status == 1 && r.out.empty() &&
                      r.err.empty() && !r.timed_out;
       ++again) {
    std::fprintf(stderr, "[ wine     ] status 1 and no output: the tool is started again\n");
    r = Run(ToolCommand()[0], argv, opts);
  }
  return r;
}

}  // namespace testing_util
