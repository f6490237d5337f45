// Catching interruptions with real signals, each in a child process (a death
// test): the work, its last line, the end by that signal, a second signal,
// and the default effect outside the catching.
#include "base/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/console.h"

namespace base {
namespace {

// The child's standard output goes to its standard error, which the death
// test reads.
void OutputToStderr() { ::dup2(STDERR_FILENO, STDOUT_FILENO); }

[[noreturn]] void WaitForTheEnd() {
  for (;;) ::pause();
}

InterruptWork Work(std::string said, std::string last) {
  return [=] {
    WriteStderr(said);
    return last;
  };
}

TEST(InterruptDeathTest, EachSignalRunsTheWorkAndEndsWithItsLastLine) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          OutputToStderr();
          if (!CatchInterruptions(Work("work ran\n", "Backup interrupted")).ok()) ::_exit(9);
          ::kill(::getpid(), sig);
          WaitForTheEnd();
        },
        ::testing::KilledBySignal(sig), "^work ran\nBackup interrupted$");
  }
}

// A second request while the work runs ends the process at once, by that
// second signal and without the last line.
TEST(InterruptDeathTest, SecondSignalEndsAtOnce) {
  EXPECT_EXIT(
      {
        OutputToStderr();
        Status st = CatchInterruptions([]() -> std::string {
          WriteStderr("cleaning up\n");
          ::kill(::getpid(), SIGINT);
          WaitForTheEnd();
        });
        if (!st.ok()) ::_exit(9);
        ::kill(::getpid(), SIGTERM);
        WaitForTheEnd();
      },
      ::testing::KilledBySignal(SIGINT), "^cleaning up\n$");
}

// Outside the catching a signal does what it does by default, and one that
// the process was started with ignored is never caught.
TEST(InterruptDeathTest, DefaultEffectOutsideTheCatching) {
  EXPECT_EXIT(
      {
        OutputToStderr();
        if (!CatchInterruptions(Work("work ran\n", "last")).ok()) ::_exit(9);
        ReleaseInterruptions();
        ::kill(::getpid(), SIGTERM);
        WaitForTheEnd();
      },
      ::testing::KilledBySignal(SIGTERM), "^$");
  EXPECT_EXIT(
      {
        OutputToStderr();
        ::signal(SIGHUP, SIG_IGN);
        if (!CatchInterruptions(Work("work ran\n", "last")).ok()) ::_exit(9);
        // Caught, it would come first (the lower number) and end the process.
        ::kill(::getpid(), SIGHUP);
        ::kill(::getpid(), SIGTERM);
        WaitForTheEnd();
      },
      ::testing::KilledBySignal(SIGTERM), "^work ran\nlast$");
}

}  // namespace
}  // namespace base
