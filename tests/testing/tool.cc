// The parts of run.h that name the built tool. Only the end-to-end test
// program is built with this file, so only it waits for the tool to be
// built; unit tests link the testing library without it.
#include "testing/run.h"

namespace testing_util {

std::string ToolPath() { return VORNATCH_BINARY; }

RunResult RunTool(const std::vector<std::string>& words, const RunOptions& opts,
                  const std::string& invoked_as) {
  std::vector<std::string> argv{invoked_as.empty() ? ToolPath() : invoked_as};
  argv.insert(argv.end(), words.begin(), words.end());
  return Run(ToolPath(), argv, opts);
}

}  // namespace testing_util
