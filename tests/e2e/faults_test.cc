// Faults of the machine under the built tool: the disk fills during a
// download, and the process is killed while it saves the project file.
// Scripted controllers on 127.0.X.Y port 21, in the 127.0.60.0/24 block.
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

namespace {

namespace fs = std::filesystem;
using testing_util::LogMessages;
using testing_util::Only;
using testing_util::ProjectDir;
using testing_util::ReadFile;
using testing_util::RunResult;
using testing_util::ScriptServer;
using testing_util::TempDir;
using testing_util::Tree;
using testing_util::WriteFile;

// A byte string of `n` bytes that is not all the same.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// No file may grow past 64 KiB (the shell counts in 512-byte blocks). The
// tool ignores SIGXFSZ itself, so the write fails as on a full disk instead
// of the signal killing it.
const std::vector<std::string> kSmallDisk = {
    "/bin/sh", "-c", "ulimit -f 128; exec \"$0\" \"$@\""};
constexpr size_t kLimit = 64 * 1024;

// The failed download is reported in the robot's failure list, leaves no
// file behind, its next file and the other robot are backed up, and the run
// ends by naming the robot with the failure.
TEST(FaultsTest, DiskFullDuringADownloadFailsThatDownloadAlone) {
  SKIP_FOR_WINDOWS("a POSIX file-size limit (ulimit -f), which wine does not apply to every write");
  struct Case {
    const char* what;
    size_t size;  // of the file that does not fit
  };
  const std::vector<Case> cases = {
      {"far past the limit", 200000},
      {"just past the limit", kLimit + 100},
  };
  for (const Case& c : cases) {
    const std::string big = Bytes(c.size);
    ScriptServer::Script one;
    one.files = {{"big.bin", big}, {"after.tp", "T"}};
    ScriptServer first(one, "127.0.60.2", 21);
    ScriptServer::Script two;
    two.files = {{"b.tp", "B"}};
    ScriptServer second(two, "127.0.60.3", 21);
    ProjectDir dir;
    dir.WriteProject({{"R1", "127.0.60.2"}, {"R2", "127.0.60.3"}});

    RunResult r = dir.Backup("all", std::chrono::seconds(60), kSmallDisk);
    EXPECT_EQ(r.status, 3) << c.what << "\n" << r.err;
    EXPECT_TRUE(testing_util::HasFailureLine(r.out, "1 of 2 robots: R1"))
        << c.what << "\n" << r.out;
    auto runs = dir.Runs();
    ASSERT_EQ(runs.size(), 1u) << c.what;
    const std::string run = "backups/" + runs[0].filename().string();

    auto messages = LogMessages(r.err);
    std::vector<std::string> r1;
    for (const auto& m : messages)
      if (m.find("R2") == std::string::npos) r1.push_back(m);
    ASSERT_EQ(r1.size(), 5u) << c.what << "\n" << r.err;
    EXPECT_EQ(r1[0], "R1: Downloading big.bin");
    EXPECT_EQ(r1[1], "R1: Downloading after.tp");
    EXPECT_EQ(r1[2], "There were 1 errors.");
    EXPECT_EQ(r1[3], "write " + run + "/R1/big.bin: File too large") << c.what;
    EXPECT_EQ(r1[4].rfind("Finished backing up R1 in ", 0), 0u);
    EXPECT_EQ(Only(messages, "Finished backing up R2 in ").size(), 1u) << c.what;

    // Nothing of the file that did not fit, not even its temporary file.
    EXPECT_EQ(Tree(runs[0]), (std::map<std::string, std::string>{{"R1/after.tp", "T"},
                                                                 {"R2/b.tp", "B"}}))
        << c.what;
  }
}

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
  testing_util::RunOptions o;
  o.cwd = dir.path();
  o.timeout = std::chrono::seconds(20);

  auto add = [&](const std::vector<std::string>& before) {
    WriteFile(file, old_content);
    testing_util::RunOptions in = o;
    in.stdin_text = "R2\n127.0.0.2\nY\n";
    std::vector<std::string> argv = before;
    for (const std::string& w : testing_util::ToolArgv()) argv.push_back(w);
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
      RunResult next = testing_util::RunTool({"--version"}, o);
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
