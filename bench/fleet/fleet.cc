// Simulated controllers for very many robots at once. The relay rig (vsftpd
// behind bench/relay) costs a server process per session and a listener per
// robot; at ten thousand robots the rig, not the client, would be what is
// measured. Here one process with one epoll loop answers on port P of every
// loopback address: a listener on 0.0.0.0 inside the bench's private network
// namespace receives connections to all of 127.0.0.0/8, and the address a
// connection was made to (getsockname) names the robot.
//
//   fleet [--port 21] [--files 5] [--delay MS] [--seconds S]
//
// Each robot serves --files small files from memory, generated from its
// address, so a file that lands in another robot's folder differs from what
// belongs there. bench/lib/fleet.py has the same rule (NAMES, Content); the
// two must change together:
//   name j   kStems[j % 5] + (j / 5 if j >= 5) + kExts[j % 5]
//   size     1024 + ((a * 2654435761 + j * 40503) mod 2^32) mod 3072 bytes,
//            a = the robot's IPv4 address as a 32-bit number
//   content  "robot A.B.C.D file NAME line N\n" for N = 0, 1, ... cut at size
//
// FTP without login, as a controller does it: 220 greeting, USER/PASS
// accepted (230) for clients that send them, TYPE 200, PASV 227 with a data
// listener on the address the client connected to (any free port), NLST
// (150, the names CR LF ended on the data connection, 226), RETR (150, the
// content, 226; 550 unknown), QUIT 221; anything else 502.
//
// --delay MS makes every robot a slow controller: the greeting and the
// answer to each command come MS milliseconds after the connection or the
// command (the transfer with its answer). Against a fast loopback server a
// client's robots end within milliseconds and seldom overlap; with real
// controllers they take longer, and many are at work at once.
//
// Standard input takes commands from the bench, one a line, each answered
// "ok" on standard output:
//   reset         forget every robot's times (before a run)
//   report PATH   write one line per robot seen since the reset:
//                 address, first connection accepted, first data byte sent,
//                 last transfer completed (CLOCK_MONOTONIC seconds, 0 for
//                 never), files sent, control sessions; a first line
//                 "# sessions N refused M" counts connections refused for
//                 want of descriptors here (then the rig, not the client,
//                 failed)
// Prints "ready" once it listens. Ends at standard input's end, after S
// seconds (default 3600), on SIGTERM/SIGINT, or when its parent dies.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/helper_process.h"

namespace {

using bench::g_stop;

int g_epoll = -1;
int g_files = 5;
double g_delay = 0;  // seconds, --delay

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// --- What the robots hold -------------------------------------------------

const char* const kStems[] = {"main", "numreg", "posreg", "errall", "system"};
const char* const kExts[] = {".tp", ".vr", ".vr", ".ls", ".sv"};

std::string FileName(int j) {
  std::string n = kStems[j % 5];
  if (j >= 5) n += std::to_string(j / 5);
  return n + kExts[j % 5];
}

std::string DottedAddress(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// Generated per request rather than kept: ten thousand robots' files would
// be over a hundred MiB, and a few KiB of text cost next to nothing to make.
std::string Content(uint32_t a, int j) {
  uint32_t mix = a * 2654435761u + static_cast<uint32_t>(j) * 40503u;
  size_t size = 1024 + mix % 3072;
  std::string prefix = "robot " + DottedAddress(a) + " file " + FileName(j) + " line ";
  std::string out;
  out.reserve(size + 64);
  for (int n = 0; out.size() < size; ++n) out += prefix + std::to_string(n) + "\n";
  out.resize(size);
  return out;
}

std::string NameList() {
  std::string out;
  for (int j = 0; j < g_files; ++j) out += FileName(j) + "\r\n";
  return out;
}

// --- Per robot times ------------------------------------------------------

struct Times {
  double accepted = 0, first_byte = 0, done = 0;
  long files = 0, sessions = 0;
};
// Keyed by address; "reset" zeroes entries in place, so a pointer a session
// holds stays valid (an unordered_map never moves its elements).
std::unordered_map<uint32_t, Times> g_times;
long g_sessions = 0, g_refused = 0;

// --- Sessions -------------------------------------------------------------

struct Handler {
  virtual ~Handler() = default;
  virtual void OnEvent(uint32_t events) = 0;
};

class Session;
std::vector<Session*> g_dead;  // freed after the current batch of events

// Commands held for --delay. One delay for all, so the queue is in the
// order they fall due.
struct Due {
  double at;
  Session* session;
  bool greet;
  std::string line;
};
std::deque<Due> g_due;

void Watch(int fd, Handler* h, uint32_t events, int op = EPOLL_CTL_ADD) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = h;
  epoll_ctl(g_epoll, op, fd, &ev);
}

void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// epoll's pointer names which of a session's descriptors is ready.
struct Part : Handler {
  Session* session = nullptr;
  void (Session::*on)(uint32_t) = nullptr;
  void OnEvent(uint32_t events) override { (session->*on)(events); }
};

class Session {
 public:
  Session(int fd, uint32_t addr) : ctl_(fd), addr_(addr) {
    control_.session = pasv_.session = data_.session = this;
    control_.on = &Session::OnControl;
    pasv_.on = &Session::OnPasv;
    data_.on = &Session::OnData;
    times_ = &g_times[addr];
    if (times_->accepted == 0) times_->accepted = Now();
    ++times_->sessions;
    Watch(ctl_, &control_, EPOLLIN);
    if (g_delay > 0)
      Later(true, "");
    else
      Greet();
  }

  ~Session() { CloseData(); }

  // A held command (or the greeting) falls due.
  void RunDue(const Due& d) {
    --queued_;
    if (!closed_) {
      if (d.greet)
        Greet();
      else
        Command(d.line);
    }
    MaybeFree();
  }

 private:
  enum Pending { kNone, kList, kRetr };

  void Greet() { Reply("220 Robot controller ready.\r\n"); }

  void Later(bool greet, std::string line) {
    ++queued_;
    g_due.push_back(Due{Now() + g_delay, this, greet, std::move(line)});
  }

  void OnControl(uint32_t events) {
    if (closed_) return;
    if (events & EPOLLOUT) Flush();
    if (!closed_ && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) Read();
  }

  void Read() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(ctl_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) return Close();
      in_.append(buf, static_cast<size_t>(n));
      if (in_.size() > 65536) return Close();  // no command is that long
      if (static_cast<size_t>(n) < sizeof buf) break;
    }
    size_t start = 0, eol;
    while (!closed_ && !quitting_ && (eol = in_.find('\n', start)) != std::string::npos) {
      std::string line = in_.substr(start, eol - start);
      start = eol + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (g_delay > 0)
        Later(false, std::move(line));
      else
        Command(line);
    }
    if (!closed_) in_.erase(0, start);
  }

  void Command(const std::string& line) {
    size_t sp = line.find(' ');
    std::string verb = line.substr(0, sp);
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (verb == "USER" || verb == "PASS") {
      Reply("230 Login successful.\r\n");
    } else if (verb == "TYPE") {
      Reply("200 Switching to Binary mode.\r\n");
    } else if (verb == "NOOP") {
      Reply("200 NOOP ok.\r\n");
    } else if (verb == "PASV") {
      Passive();
    } else if (verb == "NLST") {
      Transfer(kList, NameList());
    } else if (verb == "RETR") {
      for (int j = 0; j < g_files; ++j)
        if (FileName(j) == arg) return Transfer(kRetr, Content(addr_, j));
      CloseData();
      Reply("550 Failed to open file.\r\n");
    } else if (verb == "QUIT") {
      Reply("221 Goodbye.\r\n");
      quitting_ = true;
      if (out_.empty()) Close();
    } else {
      Reply("502 Command not implemented.\r\n");
    }
  }

  void Passive() {
    CloseData();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr_);
    socklen_t len = sizeof a;
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
        listen(listen_, 1) < 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) < 0) {
      CloseData();
      return Reply("425 Cannot open data listener.\r\n");
    }
    Watch(listen_, &pasv_, EPOLLIN);
    unsigned port = ntohs(a.sin_port);
    char msg[96];
    std::snprintf(msg, sizeof msg, "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u).\r\n",
                  addr_ >> 24, (addr_ >> 16) & 255, (addr_ >> 8) & 255, addr_ & 255,
                  port >> 8, port & 255);
    Reply(msg);
  }

  // The client may connect before or after it sends the command; the
  // transfer starts once both are there.
  void Transfer(Pending what, std::string payload) {
    if (listen_ < 0 && data_fd_ < 0) return Reply("425 Use PASV first.\r\n");
    pending_ = what;
    payload_ = std::move(payload);
    sent_ = 0;
    const char* start = what == kList ? "150 Here comes the directory listing.\r\n"
                                      : "150 Opening BINARY mode data connection.\r\n";
    // The client connected before it sent the command: its connection is
    // most likely queued on the listener already.
    if (data_fd_ < 0) OnPasv(0);
    // Each write to a socket a client thread sleeps on runs that client's
    // receive path and wakes the thread, here, on this process's CPU time:
    // most of what this server costs. So when the content fits the socket
    // buffer at once (a few KiB always do), the data and its end go first,
    // while the client still waits for the reply, and then 150 and 226 in
    // one write: one wake-up per transfer instead of three. Each connection
    // still sees 150, the data, 226 in that order.
    if (data_fd_ >= 0 && WriteData() && sent_ == payload_.size()) {
      pending_ = kNone;
      Finished(what, start);
      return;
    }
    Reply(start);
    if (data_fd_ >= 0) Send();
  }

  void OnPasv(uint32_t events) {
    if (closed_ || listen_ < 0) return;
    int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        ++g_refused;
        Close();
      }
      return;
    }
    close(listen_);  // one connection per PASV
    listen_ = -1;
    data_fd_ = fd;
    Watch(data_fd_, &data_, EPOLLIN);
    if (events && pending_ != kNone) Send();  // 0: called from Transfer
  }

  void OnData(uint32_t events) {
    if (closed_ || data_fd_ < 0) return;
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      // Nothing is expected from the client here; its end (or an error)
      // before the transfer is done ends the transfer.
      char buf[512];
      ssize_t n = read(data_fd_, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        CloseData();
        if (pending_ != kNone) {
          pending_ = kNone;
          Reply("426 Connection closed; transfer aborted.\r\n");
        }
        return;
      }
    }
    if (pending_ != kNone) Send();
  }

  // Writes what the socket takes of the content; false if the connection
  // failed.
  bool WriteData() {
    while (sent_ < payload_.size()) {
      ssize_t n = write(data_fd_, payload_.data() + sent_, payload_.size() - sent_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      if (n < 0) return false;
      if (times_->first_byte == 0) times_->first_byte = Now();
      sent_ += static_cast<size_t>(n);
    }
    return true;
  }

  void Send() {
    if (!WriteData()) {
      CloseData();
      pending_ = kNone;
      return Reply("426 Connection closed; transfer aborted.\r\n");
    }
    if (sent_ < payload_.size()) {
      if (!data_out_) Watch(data_fd_, &data_, EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
      data_out_ = true;
      return;
    }
    Pending what = pending_;
    pending_ = kNone;
    Finished(what, "");
  }

  // All written: closing sends the end of the data after it, then the
  // completion reply follows on the control connection.
  void Finished(Pending what, const char* before) {
    CloseData();
    times_->done = Now();
    if (what == kRetr) ++times_->files;
    Reply(std::string(before) + "226 Transfer complete.\r\n");
  }

  void CloseData() {
    if (listen_ >= 0) close(listen_);
    if (data_fd_ >= 0) close(data_fd_);
    listen_ = data_fd_ = -1;
    data_out_ = false;
    payload_.clear();
  }

  void Reply(const std::string& text) {
    out_ += text;
    Flush();
  }

  void Flush() {
    if (closed_) return;
    while (!out_.empty()) {
      ssize_t n = write(ctl_, out_.data(), out_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n < 0) return Close();
      out_.erase(0, static_cast<size_t>(n));
    }
    if (out_.empty() && quitting_) return Close();
    bool want = !out_.empty();
    if (want != ctl_out_) {
      Watch(ctl_, &control_, EPOLLIN | (want ? uint32_t{EPOLLOUT} : 0u), EPOLL_CTL_MOD);
      ctl_out_ = want;
    }
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    CloseData();
    close(ctl_);
    MaybeFree();
  }

  // Freed once closed and no held command points here any more.
  void MaybeFree() {
    if (!closed_ || queued_ > 0 || freed_) return;
    freed_ = true;
    g_dead.push_back(this);
  }

  Part control_, pasv_, data_;
  int ctl_;
  int listen_ = -1, data_fd_ = -1;
  uint32_t addr_;
  Times* times_;
  Pending pending_ = kNone;
  std::string payload_, in_, out_;
  size_t sent_ = 0;
  int queued_ = 0;  // entries of g_due for this session
  bool closed_ = false, quitting_ = false, ctl_out_ = false, data_out_ = false;
  bool freed_ = false;
};

// --- The listener and the bench's commands --------------------------------

struct Listener : Handler {
  int fd = -1;
  // Held open so that, out of descriptors, the listener can still take a
  // pending connection and refuse it instead of being woken for it forever.
  int spare = -1;

  void OnEvent(uint32_t) override {
    for (;;) {
      sockaddr_in local{};
      socklen_t len = sizeof local;
      int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) {
        if ((errno == EMFILE || errno == ENFILE) && spare >= 0) {
          close(spare);
          c = accept(fd, nullptr, nullptr);
          if (c >= 0) close(c);
          ++g_refused;
          spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
          continue;
        }
        return;  // EAGAIN
      }
      if (getsockname(c, reinterpret_cast<sockaddr*>(&local), &len) < 0 ||
          local.sin_family != AF_INET) {
        close(c);
        continue;
      }
      SetNoDelay(c);
      ++g_sessions;
      new Session(c, ntohl(local.sin_addr.s_addr));
    }
  }
};

bool Report(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "# sessions %ld refused %ld\n", g_sessions, g_refused);
  for (const auto& [addr, t] : g_times) {
    if (t.sessions == 0) continue;
    std::fprintf(f, "%s %.6f %.6f %.6f %ld %ld\n", DottedAddress(addr).c_str(), t.accepted,
                 t.first_byte, t.done, t.files, t.sessions);
  }
  return std::fclose(f) == 0;
}

struct Commands : Handler {
  std::string in;
  void OnEvent(uint32_t) override {
    char buf[4096];
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      g_stop = 1;  // the bench is gone
      return;
    }
    in.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = in.find('\n')) != std::string::npos) {
      std::string line = in.substr(0, eol);
      in.erase(0, eol + 1);
      bool ok = true;
      if (line == "reset") {
        for (auto& [addr, t] : g_times) t = Times{};
        g_sessions = g_refused = 0;
      } else if (line.rfind("report ", 0) == 0) {
        ok = Report(line.substr(7));
      } else {
        ok = false;
      }
      if (ok)
        std::printf("ok\n");
      else
        std::printf("error %s\n", line.c_str());
      std::fflush(stdout);
    }
  }
};

int Usage() {
  std::fprintf(stderr, "usage: fleet [--port P] [--files N] [--delay MS] [--seconds S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 21, seconds = 3600;
  for (int i = 1; i < argc; i += 2) {
    std::string k = argv[i];
    if (i + 1 >= argc) return Usage();
    if (k == "--port") port = std::atoi(argv[i + 1]);
    else if (k == "--files") g_files = std::atoi(argv[i + 1]);
    else if (k == "--delay") g_delay = std::atof(argv[i + 1]) / 1000.0;
    else if (k == "--seconds") seconds = std::atoi(argv[i + 1]);
    else return Usage();
  }
  if (port <= 0 || port > 65535 || g_files < 0 || g_delay < 0 || seconds <= 0)
    return Usage();

  bench::LiveAlongsideTheBench(seconds);

  // Two descriptors per robot at work (control, and the data listener or
  // connection): ten thousand robots at once would want more than a login
  // shell's hard limit. Root with CAP_SYS_RESOURCE may raise it; without,
  // the hard limit the bench has must do. That is enough whenever the
  // client runs under the same or a lower hard limit, since it needs at
  // least as many descriptors per robot at work as this does; a refusal
  // here would show in the report all the same.
  rlimit rl{1 << 20, 1 << 20};
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }

  g_epoll = epoll_create1(EPOLL_CLOEXEC);
  Listener listener;
  listener.spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
  listener.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<uint16_t>(port));
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // The backlog is capped by net.core.somaxconn, which the bench raises in
  // its namespace: ten thousand clients connect within a moment, and a
  // dropped handshake costs the client a second or more of retransmission.
  if (bind(listener.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0 ||
      listen(listener.fd, 65535) < 0) {
    std::fprintf(stderr, "fleet: cannot listen on port %d: %s\n", port, std::strerror(errno));
    return 1;
  }
  Watch(listener.fd, &listener, EPOLLIN);
  Commands commands;
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  Watch(0, &commands, EPOLLIN);
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<epoll_event> events(1024);
  while (!g_stop) {
    int wait_ms = 1000;
    if (!g_due.empty())
      wait_ms = std::max(0, static_cast<int>(std::ceil((g_due.front().at - Now()) * 1000)));
    int n = epoll_wait(g_epoll, events.data(), static_cast<int>(events.size()), wait_ms);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) static_cast<Handler*>(events[i].data.ptr)->OnEvent(events[i].events);
    for (double now = Now(); !g_due.empty() && g_due.front().at <= now;) {
      Due d = std::move(g_due.front());
      g_due.pop_front();
      d.session->RunDue(d);
    }
    for (Session* s : g_dead) delete s;
    g_dead.clear();
  }
  std::fprintf(stderr, "fleet: %ld sessions, %ld refused\n", g_sessions, g_refused);
  return 0;
}
