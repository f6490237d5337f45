// Run(), which every end-to-end test starts the tool through.
#include "testing/run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_util::RunOptions;
using testing_util::RunResult;

// A child that exits without reading its input: the writes to its closed
// pipe fail, and this process goes on (SIGPIPE would end it).
TEST(RunTest, ChildThatIgnoresItsInputDoesNotStopTheTests) {
  RunOptions o;
  o.stdin_text = std::string(4 << 20, 'x');  // far more than a pipe holds
  RunResult r = testing_util::Run("/bin/sh", {"sh", "-c", "exec 0<&-; echo out; echo err >&2; exit 3"}, o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.timed_out);
}

// The folder, umask, argument zero and input reach the child; the peak
// memory is the child's.
TEST(RunTest, ChildGetsItsSettings) {
  testing_util::TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.umask_value = 027;
  o.stdin_text = "line\n";
  RunResult r = testing_util::Run("/bin/sh", {"named", "-c", "pwd; umask; echo \"$0\"; cat"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir.path().string() + "\n0027\nnamed\nline\n");
  EXPECT_GT(r.max_rss_kb, 0);
}

TEST(RunTest, TimeOutKillsTheChild) {
  RunOptions o;
  o.timeout = std::chrono::seconds(1);
  RunResult r = testing_util::Run("/bin/sh", {"sh", "-c", "exec sleep 600"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, 128 + 9);
}

TEST(RunTest, MissingFolderFailsLoudly) {
  RunOptions o;
  o.cwd = "/nonexistent/folder";
  EXPECT_THROW(testing_util::Run("/bin/true", {"true"}, o), std::runtime_error);
}

}  // namespace
