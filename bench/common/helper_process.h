// What the bench's helper programs (relay, fleet) share about their own
// process: they live only as long as the bench wants them, and stop
// cleanly when asked.
#pragma once

#include <csignal>

namespace bench {

// Set once the program is asked to stop (SIGTERM, SIGINT); its loop ends.
extern volatile std::sig_atomic_t g_stop;

// SIGTERM and SIGINT set g_stop; the parent's death sends SIGTERM; a peer
// that went away is a failed write, not SIGPIPE; and after `seconds` the
// program ends whatever it is doing (SIGALRM's default action).
void LiveAlongsideTheBench(int seconds);

}  // namespace bench
