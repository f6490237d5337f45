// The project file's save on a disk that fails: the tool stops with status
// 2 and the failure, and never says "Project saved." (that the old file
// stays whole is the store's, whole_file_test.cc). Death tests: the stop
// ends the process.
#include "app/project.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_env.h"
#include "testing/log_lines.h"

namespace app {
namespace {

using testing_util::FakeEnv;

// Standard input from now on holds `text`, then ends.
void StdinHolds(const std::string& text) {
  int fds[2];
  if (::pipe(fds) != 0 || ::write(fds[1], text.data(), text.size()) !=
                              static_cast<ssize_t>(text.size()))
    ::_exit(10);
  ::close(fds[1]);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
}

TEST(ProjectSaveDeathTest, AFailedSaveStopsWithStatus2) {
  const std::string tmp = ".vornatch.json.4242-0.tmp";
  EXPECT_EXIT(
      {
        FakeEnv env;
        env.AddFile("vornatch.json", R"({"Destination":"D","Version":"1.0.0","Robots":null})");
        env.Fail(FakeEnv::Op::kAppend, base::Status::Error(FakeEnv::kNoSpace));
        Project& p = InitProject(env);
        p.Robots.emplace().push_back({"R1", "h1"});
        p.Save(env);
      },
      ::testing::ExitedWithCode(2),
      "^" + testing_util::Literal("panic: write " + tmp + ": No space left on device\n"));
}

// The first start's save fails after the dialogue: the same stop, with the
// dialogue's lines before it and no "Project saved.".
TEST(ProjectSaveDeathTest, AFailedFirstSaveStopsWithStatus2) {
  EXPECT_EXIT(
      {
        StdinHolds("D\ny\n");
        FakeEnv env;
        env.Fail(FakeEnv::Op::kRenameOver, base::Status::Error("Permission denied"));
        (void)InitProject(env);
      },
      ::testing::ExitedWithCode(2),
      "^" + testing_util::Literal("panic: rename .vornatch.json.4242-0.tmp to vornatch.json: "
                                  "Permission denied\n"));
}

}  // namespace
}  // namespace app
