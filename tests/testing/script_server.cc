/*
 * Implements the scripted FTP server: the constructor binds the listener and starts an acceptor
 * thread, which polls in short slices and gives each accepted control connection its own thread
 * running Serve. Serve sends the greeting, splits the received bytes into lines at LF, records
 * each line under the mutex and hands it by its first word to a handler or to Default. Sessions
 * open passive data listeners through Pasv and accept one connection per listener in AcceptData.
 * Every wait goes through WaitFor, so setting stop_ in the destructor ends every thread before the
 * sockets are closed.
 */
#include "testing/script_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "testing/sockets.h"

namespace testing_util {
namespace {

using Clock = std::chrono::steady_clock;
// Every loop sees the stop flag within one slice, which bounds how long the destructor waits for
// its threads.
constexpr int kSliceMs = 100;  // how often blocked waits look at the stop flag

// Waits for `events` on `fd` in short slices: true when ready, false when
// the server stops or `limit` passes.
bool WaitFor(int fd, short events, const std::atomic<bool>& stop,
             std::chrono::milliseconds limit) {
  // The limit is checked only between slices, so a wait may end up to one slice of 100 ms after
  // `limit`.
  auto deadline = Clock::now() + limit;
  while (!stop.load() && Clock::now() < deadline) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, kSliceMs);
    // poll also reports errors and hang-ups as ready, so the send or recv that follows is what
    // reports the failure.
    if (r > 0) return true;
    // EINTR retries the slice; any other poll failure counts as not ready.
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

// Sends every byte in non-blocking pieces; MSG_NOSIGNAL turns a vanished client into a failed send
// instead of SIGPIPE. Each piece may wait up to `limit`, so the whole send can take longer.
bool SendAll(int fd, std::string_view data, const std::atomic<bool>& stop,
             std::chrono::milliseconds limit) {
  while (!data.empty()) {
    if (!WaitFor(fd, POLLOUT, stop, limit)) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      // EAGAIN can follow POLLOUT when the buffer filled meanwhile; the loop waits again.
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// "RETR a b" gives "RETR"; a line without a space is its own verb, since find returns npos and
// substr takes the rest.
std::string Verb(const std::string& line) { return line.substr(0, line.find(' ')); }

}  // namespace

// --- Session ---------------------------------------------------------------

ScriptServer::Session::~Session() {
  // A data listener from a Pasv that no transfer used is closed here too.
  if (fd_ >= 0) ::close(fd_);
  if (data_listen_fd_ >= 0) ::close(data_listen_fd_);
}

bool ScriptServer::Session::Send(std::string_view raw) {
  // After Close, fd_ is -1 and every Send returns false without touching any socket.
  return fd_ >= 0 && SendAll(fd_, raw, server_->stop_, server_->script_.timeout);
}

void ScriptServer::Session::Reply(std::string_view line) {
  Send(std::string(line) + "\r\n");
}

void ScriptServer::Session::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The host goes out with commas and the port as two bytes: port 50000 gives ",195,80" (50000 >> 8
// = 195, 50000 & 255 = 80).
std::string ScriptServer::Session::Pasv(int port) {
  if (data_listen_fd_ >= 0) ::close(data_listen_fd_);
  data_listen_fd_ = -1;
  data_port_ = 0;
  try {
    // Backlog 1, since only one data connection is expected per listener.
    data_listen_fd_ = ListenTcp(server_->address_, port, 1, &data_port_);
  } catch (const std::runtime_error&) {
    // Only a fixed port can be taken; the client gets the refusal a server
    // would send.
    data_port_ = 0;
    return "425 Cannot open a data port.";
  }
  std::string host = server_->address_;
  for (char& ch : host)
    if (ch == '.') ch = ',';
  return "227 Entering Passive Mode (" + host + "," +
         std::to_string(data_port_ >> 8) + "," + std::to_string(data_port_ & 255) +
         ").";
}

// Returns -1 when no Pasv is open or no client connected in time; either way the listener is used
// up, so each transfer needs its own Pasv.
int ScriptServer::Session::AcceptData() {
  if (data_listen_fd_ < 0) return -1;
  int fd = -1;
  if (WaitFor(data_listen_fd_, POLLIN, server_->stop_, server_->script_.timeout))
    fd = ::accept4(data_listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  // One data connection per PASV, as servers do.
  ::close(data_listen_fd_);
  data_listen_fd_ = -1;
  return fd;
}

bool ScriptServer::Session::SendData(std::string_view bytes) {
  int fd = AcceptData();
  if (fd < 0) return false;
  // Shutting down the write side afterwards ends the stream after the last byte, so the client
  // reads to end of file.
  bool ok = SendAll(fd, bytes, server_->stop_, server_->script_.timeout);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  return ok;
}

bool ScriptServer::Session::SendDataFrom(
    const std::function<std::string_view()>& next) {
  int fd = AcceptData();
  if (fd < 0) return false;
  bool ok = true;
  // Stopping is checked between chunks, so an endless `next` ends once the server shuts down.
  while (ok && !server_->Stopping()) {
    std::string_view chunk = next();
    if (chunk.empty()) break;
    ok = SendAll(fd, chunk, server_->stop_, server_->script_.timeout);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  return ok;
}

bool ScriptServer::Session::ResetData() {
  int fd = AcceptData();
  if (fd < 0) return false;
  linger lg{1, 0};  // close with RST
  if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0)
    ADD_FAILURE() << "script server: SO_LINGER: " << std::strerror(errno);
  ::close(fd);
  // True once a connection was accepted and closed, even when SO_LINGER could not be set.
  return true;
}

// --- Server ----------------------------------------------------------------

ScriptServer::ScriptServer(Script script, std::string address, int port)
    : script_(std::move(script)), address_(std::move(address)) {
  try {
    // Backlog 128 lets many clients connect at once before the acceptor reaches them.
    listen_fd_ = ListenTcp(address_, port, 128, &port_);
    if (script_.small_window) {  // accepted connections inherit both
      ShrinkReceiveBuffer(listen_fd_);
      int mss = 536;
      ::setsockopt(listen_fd_, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
    }
  } catch (const std::runtime_error& e) {
    // The prefix makes the test's failure text name the script server.
    throw std::runtime_error(std::string("script server: ") + e.what());
  }
  // The acceptor starts last, after listen_fd_, port_ and script_ are set, since it uses them at
  // once.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptServer::~ScriptServer() {
  // Set before the joins so the acceptor and every session loop leave within about one slice.
  stop_ = true;
  acceptor_.join();
  // No session starts after the acceptor ended.
  for (auto& t : sessions_) t.join();
  ::close(listen_fd_);
}

std::vector<std::string> ScriptServer::Commands() const {
  // Returns a copy, so the caller can read it while sessions keep appending.
  base::MutexLock lock(&mu_);
  return commands_;
}

int ScriptServer::Connections() const {
  base::MutexLock lock(&mu_);
  return connections_;
}

void ScriptServer::AcceptLoop() {
  while (!Stopping()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    // A failed accept, such as a client gone before it was taken, just waits for the next slice.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Replies go out at once, not held back until the client acknowledges
    // the previous one.
    int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
      ADD_FAILURE() << "script server: TCP_NODELAY: " << std::strerror(errno);
    base::MutexLock lock(&mu_);
    // Numbers the connections from 0 in the order they are accepted.
    int index = connections_++;
    // The Session built in Serve owns the descriptor and closes it when Serve returns.
    sessions_.emplace_back([this, fd, index] { Serve(fd, index); });
  }
}

void ScriptServer::Serve(int fd, int index) {
  Session s(this, index, fd);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // Stays "?" when getsockname fails.
  char text[INET_ADDRSTRLEN] = "?";
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  s.local_address_ = text;
  if (script_.on_connect)
    script_.on_connect(s);
  else if (!script_.greeting.empty())
    s.Send(script_.greeting);
  // Returning here lets the Session destructor close the connection right after the greeting.
  if (script_.close_after_greeting) return;
  std::string pending;
  // A handler that calls Close sets fd_ to -1, which ends the loop after that handler.
  while (s.fd_ >= 0 && !Stopping()) {
    size_t lf = pending.find('\n');
    // Reads only when no whole line is buffered, so several commands in one packet are handled one
    // by one in order.
    if (lf == std::string::npos) {
      if (!WaitFor(s.fd_, POLLIN, stop_, script_.timeout)) return;
      char buf[4096];
      ssize_t n = ::recv(s.fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // 0 means the client closed; the session ends and its destructor closes the socket.
      if (n <= 0) return;
      pending.append(buf, static_cast<size_t>(n));
      continue;
    }
    std::string line = pending.substr(0, lf);
    pending.erase(0, lf + 1);
    // Lines ending in LF or CR LF are both recorded as the bare command.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
      // Recorded before dispatch, so the command shows in Commands() even when its handler blocks
      // or closes.
      base::MutexLock lock(&mu_);
      commands_.push_back(line);
    }
    auto h = script_.handlers.find(Verb(line));
    if (h != script_.handlers.end())
      h->second(s, line);
    else
      Default(s, line);
  }
}

ScriptServer::Handler ScriptServer::Answer(std::string line) {
  return [line](Session& s, const std::string&) { s.Reply(line); };
}

ScriptServer::Script ScriptServer::Serving(
    std::vector<std::pair<std::string, std::string>> files) {
  Script script;
  script.files = std::move(files);
  return script;
}

void ScriptServer::Default(Session& s, const std::string& line) {
  // Default is static and reaches the script through the session, so any handler can call it.
  const Script& script = s.server_->script_;
  std::string verb = Verb(line);
  // The argument is everything after the first space: "RETR a b.txt" gives "a b.txt"; a bare verb
  // gives an empty one.
  std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
  if (verb == "TYPE" || verb == "NOOP") {
    s.Reply("200 OK");
  } else if (verb == "PASV") {
    s.Reply(s.Pasv());
  } else if (verb == "NLST") {
    std::string listing;
    for (const auto& [name, content] : script.files) listing += name + "\r\n";
    s.Reply("150 Here comes the directory listing.");
    // A client that never opens the data connection gets 425 after the 150 line.
    s.Reply(s.SendData(listing) ? "226 Directory send OK." : "425 No data connection.");
  } else if (verb == "RETR") {
    // Names match exactly; the first file of that name is served.
    for (const auto& [name, content] : script.files) {
      if (name != arg) continue;
      s.Reply("150 Opening BINARY mode data connection for " + name + ".");
      s.Reply(s.SendData(content) ? "226 Transfer complete." : "425 No data connection.");
      return;
    }
    s.Reply("550 " + arg + ": No such file or directory.");
  } else if (verb == "QUIT") {
    s.Reply("221 Goodbye.");
    s.Close();
  } else {
    s.Reply("502 Command not implemented.");
  }
}

}  // namespace testing_util
