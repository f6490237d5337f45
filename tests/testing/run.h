// Test helpers that run the built tool as a user would: in a folder, with a
// given standard input, capturing both output streams and the exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_util {

struct RunResult {
  std::string out;   // standard output, byte for byte
  std::string err;   // standard error, byte for byte
  int status = -1;   // exit status, or 128+signal when killed by a signal
  bool timed_out = false;
  long max_rss_kb = 0;  // the child's peak resident set size, in KiB
};

struct RunOptions {
  std::filesystem::path cwd;
  std::string stdin_text;  // closed after it is written: input then ends
  std::chrono::seconds timeout{60};
  mode_t umask_value = 022;
};

// Runs `program` with `argv` (argv[0] is the name it is invoked as). The
// child's standard input is a pipe that `stdin_text` is written to; a child
// that stops reading early is fine. Throws std::runtime_error when the
// child cannot be started (e.g. `cwd` does not exist).
RunResult Run(const std::string& program, const std::vector<std::string>& argv,
              const RunOptions& opts);

// The built tool. These are defined in tool.cc, which only the end-to-end
// test program is built with (it alone depends on the tool).
//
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

// A fresh, empty folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& content);

}  // namespace testing_util
