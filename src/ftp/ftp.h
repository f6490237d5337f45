// A small FTP client for robot controllers: one Connection is one
// conversation over a control connection, with passive-mode listings and
// downloads. The client never logs in.
//
// Failures of the control conversation that nothing can recover from
// (Connect, Type, Quit) stop the whole process through check(); everything
// else is returned as a base::Status.
//
// Init() must run once at start, before any task uses a Connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace ftp {

// Prepares the module's shared state (the PASV reply pattern). Call once at
// start, before any thread uses the module.
void Init();

// Logs "FATAL:" followed by the failure's text as one log line and ends the
// process with exit status 1. Returns at once for success.
void check(const base::Status& e);

class Connection {
 public:
  Connection(std::string addr, std::string port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Debug = false;

  // Opens the control connection and accepts a 2xx greeting; stops through
  // check() on any failure.
  void Connect();
  // TYPE <t>, expecting 200; stops through check() on failure.
  void Type(std::string_view t);
  // QUIT, expecting 221; stops through check() on failure. Leaves the socket
  // open; it is released with the Connection.
  void Quit();

  // The server's list of names (NLST), in the order sent.
  base::Status NameList(std::vector<std::string>* files);
  // Downloads `filename` (as listed) into the existing folder `dest`.
  // Empty names and names starting with "-" succeed without doing anything.
  base::Status Download(const std::string& filename, const std::string& dest);

  // The rest of the interface (Cmd, readReply, Passive, the debug lines) is
  // declared by the implementation below this line.
  // IMPLEMENTATION-DEFINED
};

}  // namespace ftp
