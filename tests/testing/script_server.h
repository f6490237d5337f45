// A scripted FTP server for tests. It listens on a given IPv4 address and
// port (port 0: any free one; address 0.0.0.0: every address, a whole
// fleet of controllers in a network namespace of the test's own) and serves
// control connections from background threads, one thread per connection,
// several at once. Each command line it
// receives is recorded (in order of arrival over all connections) and then
// answered by the script. It also serves passive data connections.
//
// Without handlers it is a small read-only server over Script::files:
//   on connect    the greeting ("220 ready")
//   TYPE, NOOP    "200 OK"
//   PASV          a fresh data port: "227 Entering Passive Mode (a,b,c,d,p1,p2)."
//   NLST          "150 ...", the names each ended by CR LF on the data
//                 connection, then "226 ..."
//   RETR <name>   "150 ...", the content, "226 ..."; "550 ..." for an
//                 unknown name
//   QUIT          "221 Goodbye" and the connection is closed
//   other         "502 ..."
// A handler for a verb (the line's first word) replaces that behaviour;
// it may call ScriptServer::Default to fall back. Handlers of different
// connections run at the same time.
//
// Every wait is bounded by Script::timeout; the destructor stops all threads
// within about 100 ms and closes every socket, so no test hangs on it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace testing_util {

class ScriptServer {
 public:
  // One control connection, handed to handlers on the connection's thread.
  class Session {
   public:
    int index() const { return index_; }  // 0 for the first connection
    // The address the client connected to ("127.0.3.7"): on a server that
    // listens on 0.0.0.0, the robot it took this connection for.
    const std::string& address() const { return local_address_; }
    // Raw bytes, or one line followed by CR LF, on the control connection.
    // Send tells whether all bytes went out (false once the client is gone).
    bool Send(std::string_view raw);
    void Reply(std::string_view line);
    // Closes the control connection; the session ends after the handler.
    void Close();
    // Opens a data listener on the server's address (replacing an earlier
    // one) and returns the usual 227 line for it, without CR LF, unsent.
    // `port` 0 takes any free port.
    std::string Pasv(int port = 0);
    int data_port() const { return data_port_; }
    // Accepts the data connection of the last Pasv(), sends `bytes` and
    // closes it. False when no client connected in time.
    bool SendData(std::string_view bytes);
    // Accepts the data connection and resets it, so the client's read fails.
    bool ResetData();
    // Accepts the data connection, sends the chunks that `next` returns
    // until it returns an empty one, and closes it. For data made on the
    // fly: streams too large to hold, trickles (`next` may sleep), endless
    // lines. False when no client connected or a chunk could not be sent
    // (the client went away), which ends the stream early.
    bool SendDataFrom(const std::function<std::string_view()>& next);

   private:
    friend class ScriptServer;
    Session(ScriptServer* server, int index, int fd)
        : server_(server), index_(index), fd_(fd) {}
    ~Session();
    int AcceptData();
    ScriptServer* server_;
    int index_;
    int fd_;
    std::string local_address_;
    int data_listen_fd_ = -1;
    int data_port_ = 0;
  };

  using Handler = std::function<void(Session& s, const std::string& line)>;

  struct Script {
    std::string greeting = "220 ready\r\n";  // raw bytes; empty: none
    // Runs instead of sending the greeting when set (a greeting made on the
    // fly, or none and a close).
    std::function<void(Session& s)> on_connect;
    bool close_after_greeting = false;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::map<std::string, Handler> handlers;                  // by verb
    std::chrono::milliseconds timeout{20000};  // bound of every single wait
    // Control connections get the smallest receive buffer the system allows
    // and segments of 536 bytes (as small embedded stacks use), which keeps
    // the client's send buffer small too: once a handler stops reading,
    // the client's commands soon cannot go out.
    bool small_window = false;
  };

  // Starts listening and serving; throws std::runtime_error when the address
  // cannot be bound.
  explicit ScriptServer(Script script, std::string address = "127.0.0.1",
                        int port = 0);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  const std::string& address() const { return address_; }
  int port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

  // Every command line received so far, without its line end.
  std::vector<std::string> Commands() const;
  // Control connections accepted so far.
  int Connections() const;

  // The behaviour without handlers, for handlers that fall back to it.
  static void Default(Session& s, const std::string& line);
  // A handler that answers every command of its verb with `line`.
  static Handler Answer(std::string line);
  // A script without handlers that serves `files`.
  static Script Serving(std::vector<std::pair<std::string, std::string>> files);

 private:
  void AcceptLoop();
  void Serve(int fd, int index);
  bool Stopping() const { return stop_.load(); }

  const Script script_;
  const std::string address_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;

  mutable base::Mutex mu_;
  std::vector<std::string> commands_ GUARDED_BY(mu_);
  std::vector<std::thread> sessions_ GUARDED_BY(mu_);
  int connections_ GUARDED_BY(mu_) = 0;
};

// What handlers are given, by its short name.
using Session = ScriptServer::Session;

}  // namespace testing_util
