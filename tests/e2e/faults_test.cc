// The built tool killed while it saves the project file: the file holds the
// old content or the new one, never a mix. (Faults of the disk itself are
// shown through the fake disk in the unit tests.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/tool.h"
#include "testing/script_server.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;

// The project file is saved whole or not at all: `add` is killed at every
// call of each system call that the save (or anything before it) makes, and
// after each kill vornatch.json holds exactly the old or the new content,
// and the next start loads it.
TEST(FaultsTest, KilledDuringSaveLeavesOldOrNewProjectFile) {
  SKIP_FOR_WINDOWS("kill points at Linux system calls (strace)");
  const std::string strace = "/usr/bin/strace";
  ASSERT_EQ(::access(strace.c_str(), X_OK), 0)
      << strace << " is needed (scripts/install-deps.sh installs it)";
  const std::string old_content =
      R"({"Destination":"backups","Version":"1.0.0","Robots":[{"Name":"R1","Host":"127.0.0.1"}]})";
  const std::string new_content =
      R"({"Destination":"backups","Version":"1.0.0","Robots":[{"Name":"R1","Host":"127.0.0.1"},{"Name":"R2","Host":"127.0.0.2"}]})";
  TempDir dir;
  const fs::path file = dir.path() / "vornatch.json";
  RunOptions o;
  o.cwd = dir.path();
  o.timeout = std::chrono::seconds(20);

  auto add = [&](const std::vector<std::string>& before) {
    WriteFile(file, old_content);
    RunOptions in = o;
    in.stdin_text = "R2\n127.0.0.2\nY\n";
    std::vector<std::string> argv = before;
    for (const std::string& w : ToolArgv()) argv.push_back(w);
    argv.push_back("add");
    RunResult r = testing_util::Run(argv[0], argv, in);
    EXPECT_FALSE(r.timed_out);
    return r;
  };
  // Without a fault the save gives the new content.
  RunResult clean = add({});
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_EQ(ReadFile(file), new_content);

  // LeakSanitizer cannot work under ptrace: a sanitized tool, traced, runs
  // without it (and ends with status 0 as the test expects).
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string no_leak_check =
      "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
  int kills = 0, old_seen = 0, new_seen = 0;
  for (const std::string call : {"openat", "write", "fchown", "fchmod", "fsync", "close",
                                 "rename"}) {
    for (int n = 1; n <= 200; ++n) {
      std::string at = call + " #" + std::to_string(n);
      RunResult r = add({strace, "-f", "-qq", "-o", "/dev/null", "-E", no_leak_check,
                         "-e", "trace=" + call,
                         "-e", "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n)});
      if (r.status == 0) break;  // no such call left: the save went through
      ASSERT_EQ(r.status, 128 + 9) << at << "\n" << r.err;
      ++kills;
      std::string content = ReadFile(file);
      if (content == old_content) {
        ++old_seen;
      } else {
        ++new_seen;
        EXPECT_EQ(content, new_content) << "killed at " << at;
      }
      RunResult next = RunTool({"--version"}, o);
      EXPECT_EQ(next.status, 0) << "after a kill at " << at << "\n" << next.err;
      EXPECT_EQ(next.err, "") << "after a kill at " << at;
    }
  }
  std::printf("[ measure  ] %d kills: %d left the old file, %d the new one\n", kills,
              old_seen, new_seen);
  // Kills before the rename keep the old file, kills after it the new one.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}

}  // namespace
}  // namespace testing_util
