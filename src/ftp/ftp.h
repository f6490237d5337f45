// A small FTP client for robot controllers: one Connection is one
// conversation over a control connection, with passive-mode listings and
// downloads. The client never logs in. Every operation returns its failure
// as a base::Status; what a failure means for the run is the caller's
// decision.
//
// Once the control connection cannot be trusted (a read or a write on it
// failed, it ended, it stalled, a reply or a line passed its bound, or a
// data connection stalled), the conversation is lost: nothing more is sent,
// and every later operation fails at once with that first failure.
//
// Init() must run once at start, before any task uses a Connection.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "base/log.h"
#include "base/status.h"
#include "ftp/copy.h"
#include "ftp/line_reader.h"
#include "ftp/listing.h"
#include "ftp/local_file.h"
#include "ftp/net.h"
#include "ftp/reply.h"

namespace ftp {

// Prepares the platform's sockets (Windows: Winsock). Call at start, before
// any thread uses the module; later calls return the first one's outcome.
base::Status Init();

class Connection {
 public:
  // `stall_limit`: how long a read of the control connection or of a data
  // connection may wait without a single byte before it fails (and loses
  // the conversation); zero waits for ever.
  Connection(std::string addr, std::string port,
             std::chrono::milliseconds stall_limit = std::chrono::milliseconds(0));
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Debug = false;

  // Opens the control connection and accepts a 2xx greeting.
  base::Status Connect();
  // TYPE <t>, expecting 200.
  base::Status Type(std::string_view t);
  // QUIT, expecting 221. Leaves the socket open; it is released with the
  // Connection.
  base::Status Quit();

  // The server's list of names (NLST), in the order sent. A listing past
  // Listing's limits fails like any broken listing.
  base::Status NameList(Listing* files);
  // Downloads `filename` (as listed) into the existing folder `dest`, and
  // has `publisher` put the complete file in place (by default over a file
  // of that name). Empty names and names starting with "-" succeed without
  // doing anything.
  base::Status Download(const std::string& filename, const std::string& dest,
                        Publisher& publisher);
  base::Status Download(const std::string& filename, const std::string& dest);

  // Whether the conversation is lost (see above); an operation that failed
  // then returned the failure that lost it.
  bool lost() const { return !lost_.ok(); }

 private:
  // Tests hold a conversation one command at a time through it
  // (connection_test_peer.h).
  friend class ConnectionTestPeer;

  // The steps the operations above are made of.

  // Sends one command line, formed printf-style from `format` and `args`
  // (%s puts a text in unchanged), and reads its reply, checked against
  // `exp` as readReply does. A failed write returns code 0 and reads nothing.
  template <typename... Args>
  Reply Cmd(int exp, std::string_view format, const Args&... args) {
    return SendCommand(exp, fmt::sprintf(format, args...));
  }
  // Reads one reply without sending anything (see ReadReply in reply.h).
  Reply readReply(int exp);

  // PASV, then a data connection to the port that the reply names, on the
  // address the control connection is connected to (never to another host),
  // with 10 s to connect. The caller owns and closes *dconn.
  base::Status Passive(net::Socket* dconn);

  // Debug lines, written only while Debug is on: the values separated by
  // spaces; a printf-style line; and a reply ("code: <code>, msg: <text>").
  template <typename... V>
  void debug(const V&... v) {
    if (!Debug) return;
    std::string line;
    bool sep = false;
    ((line += sep ? " " : "", line += fmt::format("{}", v), sep = true), ...);
    base::Log(line);
  }
  template <typename... V>
  void debugf(std::string_view format, const V&... v) {
    if (Debug) base::Log(fmt::sprintf(format, v...));
  }
  void debugResponse(int code, const std::string& msg);

  Reply SendCommand(int exp, const std::string& line);
  // Loses the conversation with `failure`, unless it is lost already; returns
  // the failure that lost it.
  const base::Status& Lose(const base::Status& failure);

  net::Socket c_;                     // the control connection
  std::unique_ptr<LineReader> conn_;  // reads replies from c_
  std::string addr_;                  // the server's host, as given
  std::string port_;                  // the server's port, in decimal
  std::chrono::milliseconds stall_limit_;
  base::Status lost_;                 // the failure that lost the conversation
  Copier copier_;                     // moves download bytes, reused
};

}  // namespace ftp
