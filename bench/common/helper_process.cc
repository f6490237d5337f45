/*
 * Ties the process's life to the bench: stop signals only set a flag, the parent's death raises
 * SIGTERM, and an alarm caps the run time.
 */
#include "common/helper_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace bench {

volatile std::sig_atomic_t g_stop = 0;

namespace {

void OnStop(int) { g_stop = 1; }

}  // namespace

void LiveAlongsideTheBench(int seconds) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // With seconds zero, alarm cancels any pending alarm, so no time limit applies.
  alarm(static_cast<unsigned>(seconds));
}

}  // namespace bench
