// An interruption of a run on Windows, through the console control handler
// as the console calls it on Ctrl+C, in a child process (a death test) that
// holds a download's temporary file open: the file is gone, the last line
// names the robots not done, and the process ends with the status Windows
// gives a program stopped by Ctrl+C.
#include "app/backup_run.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/interrupt.h"
#include "base/process.h"
#include "base/win32.h"
#include "store/env.h"
#include "store/run_files.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// The child runs the test from its start: what the two share goes by name.
fs::path Folder() { return fs::absolute("interruption-test"); }
fs::path Output() { return fs::absolute("interruption-test.out"); }

TEST(InterruptionWin32DeathTest, CtrlCRemovesTemporariesAndEndsWithItsStatus) {
  fs::remove_all(Folder());
  fs::remove(Output());
  fs::create_directories(Folder());
  const std::string dir = Folder().generic_string();
  const std::vector<Robot> robots = {{"R1", "h1"}, {"R2", "h2"}, {"R\x1b" "3", "h3"}};
  EXPECT_EXIT(
      {
        HANDLE out = ::CreateFileW(Output().wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE || !::SetStdHandle(STD_OUTPUT_HANDLE, out))
          base::ExitNow(10);
        store::RunFiles files(store::Env::Default(), dir, {{dir, "R1's"}});
        std::unique_ptr<store::PendingFile> held;
        if (!files.NewFile(dir, "a.tp", &held).ok() || !held->Write("part", 4).ok())
          base::ExitNow(11);
        auto work = InterruptionWork(
            std::chrono::steady_clock::now(), robots, [&files] { files.Cancel(); },
            [] { return std::vector<size_t>{0, 2}; }, nullptr);
        if (!base::CatchInterruptions(work).ok()) base::ExitNow(12);
        base::OnConsoleControl(CTRL_C_EVENT);
        base::ExitNow(13);
      },
      ::testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
  EXPECT_TRUE(fs::is_empty(Folder()));
  std::ifstream in(Output(), std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_TRUE(std::regex_match(
      got.str(), std::regex("Backup interrupted after [^ ]+ with 2 of 3 robots "
                            "unfinished: R1, R\\\\x1b3")))
      << got.str();
  in.close();
  fs::remove_all(Folder());
  fs::remove(Output());
}

}  // namespace
}  // namespace app
