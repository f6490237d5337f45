#include "testing/pyftpd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace testing_util {

PyFtpd::PyFtpd(std::vector<Serve> serve, int port, std::chrono::seconds ready_within) {
  std::vector<std::string> args{VORNATCH_TEST_PYTHON,
                                std::string(VORNATCH_SOURCE_DIR) + "/sim/ftp_controller.py"};
  for (const Serve& s : serve) {
    args.push_back("--serve");
    args.push_back(s.address + "=" + s.folder.string());
  }
  // The server's own end comes after ctest's time-out of any test (300 s),
  // so a slow test never loses its server; normally it ends with our pipe.
  for (std::string a : {std::string("--port"), std::to_string(port),
                        std::string("--seconds"), std::string("600"),
                        std::string("--stop-on-stdin-eof")})
    args.push_back(a);

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    error_ = "pipe failed";
    return;
  }
  // posix_spawn rather than fork: the test process has server threads.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    error_ = "cannot start " + args[0];
    return;
  }

  // "ready PORT" once every server listens: with port 0 the server took a
  // free one itself, so no other process can get it first.
  std::string said;
  auto deadline = std::chrono::steady_clock::now() + ready_within;
  while (said.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      error_ = "no \"ready\" within " + std::to_string(ready_within.count()) + "s";
      break;
    }
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) {
      error_ = "the server ended before it was ready";
      break;
    }
    said.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);  // it prints nothing after "ready"
  if (error_.empty()) {
    int got = 0;
    if (std::sscanf(said.c_str(), "ready %d\n", &got) != 1 || got <= 0 ||
        (port != 0 && got != port))
      error_ = "unexpected first line from the server: " + said;
    port_ = got;
  }
  ready_ = error_.empty();
}

PyFtpd::~PyFtpd() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace testing_util
