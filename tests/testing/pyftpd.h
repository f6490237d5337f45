// Runs the simulated robot controller (sim/ftp_controller.py, a real FTP
// server that needs no login) as a child process for the length of a test.
// It is started with its standard input on a pipe that this object holds, so
// it also ends when the test process dies; the destructor kills and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_util {

class PyFtpd {
 public:
  struct Serve {
    std::string address;           // e.g. "127.0.0.5"
    std::filesystem::path folder;  // served read-only
  };

  // Serves each folder on its address, all on `port` (0: a free port that
  // the server binds on all the addresses; port() tells which). Waits up to
  // `ready_within` for the server to say it is listening; see ready() and
  // error().
  PyFtpd(std::vector<Serve> serve, int port = 0,
         std::chrono::seconds ready_within = std::chrono::seconds(60));
  PyFtpd(std::string address, std::filesystem::path folder, int port = 0)
      : PyFtpd(std::vector<Serve>{{std::move(address), std::move(folder)}}, port) {}
  ~PyFtpd();
  PyFtpd(const PyFtpd&) = delete;
  PyFtpd& operator=(const PyFtpd&) = delete;

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }  // why not ready
  int port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  bool ready_ = false;
  std::string error_;
};

}  // namespace testing_util
