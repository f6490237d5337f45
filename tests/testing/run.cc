#include "testing/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_util {

namespace {

// Restores the calling thread's signal mask when it goes.
class BlockedSigpipe {
 public:
  BlockedSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~BlockedSigpipe() {
    // A write to the stopped child left a SIGPIPE waiting: take it, so it
    // does not kill the process once the mask is restored.
    if (!was_pending_) {
      timespec none{};
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  const sigset_t& old() const { return old_; }

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& argv,
              const RunOptions& opts) {
  // The child may end before it reads all its input (it stops on a bad
  // project file, or it is killed): writing then raises SIGPIPE, which
  // would kill the whole test program. It is blocked in this thread while
  // the child runs, so the write just fails with EPIPE; the signal goes to
  // the writing thread, so other threads are not affected.
  BlockedSigpipe sigpipe;

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  // The input is written as the child takes it, between reads of its output.
  if (fcntl(in[1], F_SETFL, O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("O_NONBLOCK: ") + std::strerror(errno));

  // posix_spawn rather than fork: the test process runs server threads, and
  // a forked child of a threaded process may not allocate before exec.
  // posix_spawn cannot set the child's umask, and setting the test
  // process's own around the spawn would also apply to files its other
  // threads create meanwhile; so the child starts as with_umask, a tiny
  // program that sets the umask and then execs the program in place (same
  // process: the timeout's kill, the exit status and the peak memory from
  // wait4 are the program's).
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(opts.umask_value & 0777));
  std::vector<std::string> words{VORNATCH_WITH_UMASK, mode, program};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  // The child gets the signal mask the caller had and the default action
  // for SIGPIPE, whatever this process does with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &sigpipe.old());
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    throw std::runtime_error("cannot start " + program + " in " + opts.cwd.string() +
                             ": " + std::strerror(rc));
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);

  RunResult r;
  size_t written = 0;
  int in_fd = in[1];
  if (opts.stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out[0], err_fd = err[0];
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w = write(in_fd, opts.stdin_text.data() + written,
                          opts.stdin_text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // EPIPE: the child closed its input; the rest is not wanted.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) ||
            written == opts.stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(fd, buf, sizeof buf);
      std::string& dst = fd == out_fd ? r.out : r.err;
      if (got > 0) {
        dst.append(buf, static_cast<size_t>(got));
      } else {
        close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int ws = 0;
  rusage usage{};
  while (wait4(pid, &ws, 0, &usage) < 0 && errno == EINTR) {
  }
  r.max_rss_kb = usage.ru_maxrss;
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

}  // namespace testing_util
