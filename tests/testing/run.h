// Test helpers that run the built tool as a user would: in a folder, with a
// given standard input, capturing both output streams and the exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/files.h"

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

}  // namespace testing_util
