// The built tool, for the end-to-end tests: the command that runs it, and
// running it as a user would (run.h). Only the end-to-end test program is
// built with tool.cc, so only it waits for the tool to be built; unit tests
// link the testing library without it.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/run.h"

namespace testing_util {

// The command that runs the tool: the native build's path, or the words of
// the setting VORNATCH_TEST_TOOL when it is set, e.g. for the Windows build
// "scripts/wine-run.sh PREFIX build-win/launch.exe build-win/vornatch.exe"
// (launch.exe runs a program with the first word of its command line as
// given: see tests/windows/launch.cc).
std::vector<std::string> ToolCommand();
// Whether that is the Windows build.
bool ToolIsWindows();
// The words that start the tool as a user types its name, for putting
// behind a wrapper: the command, and for the Windows build the first word
// of its command line (`invoked_as`, or "vornatch").
std::vector<std::string> ToolArgv(const std::string& invoked_as = "");
// Whether the tool, and the tests, are a sanitized build (set by CMake).
inline constexpr bool kSanitized = VORNATCH_SANITIZED;

// Skips the running test for the Windows build, saying why.
#define SKIP_FOR_WINDOWS(why)                                  \
  do {                                                        \
    if (::testing_util::ToolIsWindows())                      \
      GTEST_SKIP() << "not for the Windows build: " << (why); \
  } while (0)

// Runs the built tool with the given words after its name; the invoked name
// is the tool's full path (natively) or "vornatch" (Windows) unless
// `invoked_as` is given.
RunResult RunTool(const std::vector<std::string>& words, const RunOptions& opts,
                  const std::string& invoked_as = "");

}  // namespace testing_util
