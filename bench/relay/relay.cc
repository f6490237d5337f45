// Control-channel relay of the benchmark rig. The tool under test sends no
// login, the clients it is compared with do; both must reach the same FTP
// server the same way. The relay listens on port 21 of one loopback address
// per simulated robot, and for each new connection it logs in upstream
// (same address, another port) as anonymous and changes into that robot's
// folder before it greets the client. From then on it copies bytes both
// ways, except that it answers USER and PASS itself. Data connections never
// pass through here: the server's passive listener binds the robot's
// address, so clients connect to it directly.
//
//   relay --count N --upstream-port P --dir FORMAT [--seconds S]
//
// Robot i (1-based) listens on 127.0.(k/250).(k%250+2) with k = i-1, and its
// folder is FORMAT with "%d" replaced by i. Prints "ready" on stdout once
// every address listens; fails (exit 1) naming the first address it cannot
// bind. Ends by itself after S seconds (default 900), on SIGTERM/SIGINT, or
// when its parent dies. Single-threaded: one epoll loop owns every session.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <deque>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/helper_process.h"

namespace {

using bench::g_stop;

std::string RobotAddress(int index) {
  int k = index - 1;
  return "127.0." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 2);
}

sockaddr_in MakeAddr(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct Handler {
  virtual ~Handler() = default;
  virtual void OnEvent(uint32_t events) = 0;
};

int g_epoll = -1;
std::unordered_set<Handler*> g_dead;  // freed after the current batch of events

// The server's listen backlog is short (32); hundreds of robots connecting
// at once would overflow it, and dropped handshakes cost whole seconds of
// retransmission. So only this many sessions wait for the server's greeting
// at a time; the others queue here, their clients already accepted.
constexpr int kMaxGreeting = 16;
int g_greeting = 0;
class Session;
std::deque<Session*> g_queue;
int g_upstream_port = 0;
void StartQueued();

// One side of a session; epoll's pointer names the side that is ready.
struct Side : Handler {
  Session* session = nullptr;
  bool upstream = false;
  void OnEvent(uint32_t events) override;
};

class Session {
 public:
  Session(int client, int index, const std::string& dir)
      : client_(client), index_(index), dir_(dir) {
    c_.session = this;
    u_.session = this;
    u_.upstream = true;
  }

  // Takes the accepted client; the upstream side waits for its turn.
  void Accepted() {
    Watch(client_, &c_, EPOLLIN);
    g_queue.push_back(this);
    StartQueued();
  }

  void Start() {
    up_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a = MakeAddr(RobotAddress(index_), g_upstream_port);
    if (up_ < 0 ||
        (connect(up_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 &&
         errno != EINPROGRESS)) {
      const char msg[] = "421 Upstream unreachable.\r\n";
      (void)!write(client_, msg, sizeof msg - 1);
      return Close();
    }
    SetNoDelay(up_);
    greeting_ = true;
    ++g_greeting;
    Watch(up_, &u_, EPOLLIN | EPOLLOUT);
  }

  void OnEvent(bool upstream, uint32_t events) {
    if (closed_) return;
    if (events & EPOLLOUT) {
      if (!Flush(upstream)) return Close();
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      if (!Read(upstream)) return Close();
    }
    Rearm();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    auto queued = std::find(g_queue.begin(), g_queue.end(), this);
    if (queued != g_queue.end()) g_queue.erase(queued);
    Greeted();
    // Whatever the client has not read yet is lost with it; best effort.
    if (!to_client_.empty())
      (void)!write(client_, to_client_.data(), to_client_.size());
    close(client_);
    if (up_ >= 0) close(up_);
    g_dead.insert(reinterpret_cast<Handler*>(&c_));
  }

  Side c_, u_;

 private:
  enum Phase { kGreeting, kUser, kPass, kCwd, kRelay };

  void Watch(int fd, Side* side, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = side;
    epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &ev);
  }

  void Rearm() {
    if (closed_) return;
    uint32_t ce = EPOLLIN | (to_client_.empty() ? 0u : uint32_t{EPOLLOUT});
    uint32_t ue = EPOLLIN | (to_up_.empty() ? 0u : uint32_t{EPOLLOUT});
    if (ce != c_events_) {
      epoll_event ev{ce, {.ptr = &c_}};
      epoll_ctl(g_epoll, EPOLL_CTL_MOD, client_, &ev);
      c_events_ = ce;
    }
    if (ue != u_events_ && !upstream_eof_ && up_ >= 0) {
      epoll_event ev{ue, {.ptr = &u_}};
      epoll_ctl(g_epoll, EPOLL_CTL_MOD, up_, &ev);
      u_events_ = ue;
    }
  }

  bool Flush(bool upstream) {
    std::string& buf = upstream ? to_up_ : to_client_;
    int fd = upstream ? up_ : client_;
    while (!buf.empty()) {
      ssize_t n = write(fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return true;
        return false;
      }
      buf.erase(0, static_cast<size_t>(n));
    }
    if (upstream_eof_ && !upstream) return false;  // told the client all
    return true;
  }

  bool Read(bool upstream) {
    char buf[16384];
    for (;;) {
      ssize_t n = read(upstream ? up_ : client_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EAGAIN) return true;
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) {
        if (!upstream) return false;
        // The server ended the session (after QUIT, say): pass on what is
        // left, then close.
        upstream_eof_ = true;
        if (phase_ != kRelay) return false;
        // Level-triggered: an end of stream left in the set would fire
        // until the client has read everything.
        epoll_ctl(g_epoll, EPOLL_CTL_DEL, up_, nullptr);
        return Flush(false);
      }
      if (upstream)
        FromUpstream(buf, static_cast<size_t>(n));
      else
        FromClient(buf, static_cast<size_t>(n));
      if (failed_) return false;
      // A short read drained the socket; epoll reports the next bytes (or
      // the end), which saves a read that would only say EAGAIN.
      if (static_cast<size_t>(n) < sizeof buf) return true;
    }
  }

  void FromUpstream(const char* p, size_t n) {
    if (phase_ == kRelay) {
      to_client_.append(p, n);
      Flush(false);
      return;
    }
    // Logging in: read whole replies; the code of a reply's last line counts.
    login_in_.append(p, n);
    size_t eol;
    while ((eol = login_in_.find('\n')) != std::string::npos) {
      std::string line = login_in_.substr(0, eol);
      login_in_.erase(0, eol + 1);
      if (line.size() < 4 || line[3] != ' ') continue;  // continuation line
      int code = std::atoi(line.substr(0, 3).c_str());
      Step(code);
      if (failed_ || phase_ == kRelay) break;
    }
  }

  void Step(int code) {
    switch (phase_) {
      case kGreeting:
        Greeted();
        if (code != 220) return Fail();
        to_up_ += "USER anonymous\r\n";
        phase_ = kUser;
        break;
      case kUser:
        if (code == 230) {
          to_up_ += "CWD " + Folder() + "\r\n";
          phase_ = kCwd;
        } else if (code == 331) {
          to_up_ += "PASS bench@\r\n";
          phase_ = kPass;
        } else {
          return Fail();
        }
        break;
      case kPass:
        if (code != 230) return Fail();
        to_up_ += "CWD " + Folder() + "\r\n";
        phase_ = kCwd;
        break;
      case kCwd:
        if (code != 250) return Fail();
        phase_ = kRelay;
        to_client_ += "220 Robot controller ready.\r\n";
        to_client_ += login_in_;  // nothing, unless the server ran ahead
        login_in_.clear();
        Flush(false);
        if (!client_in_.empty()) FromClient("", 0);
        break;
      case kRelay:
        break;
    }
    Flush(true);
  }

  void Greeted() {
    if (!greeting_) return;
    greeting_ = false;
    --g_greeting;
    StartQueued();
  }

  std::string Folder() const {
    std::string f = dir_;
    size_t at = f.find("%d");
    if (at != std::string::npos) f.replace(at, 2, std::to_string(index_));
    return f;
  }

  void Fail() {
    const char msg[] = "421 Upstream login failed.\r\n";
    (void)!write(client_, msg, sizeof msg - 1);
    failed_ = true;
  }

  static bool IsCommand(const std::string& line, const char* cmd) {
    size_t n = std::strlen(cmd);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::toupper(static_cast<unsigned char>(line[i])) != cmd[i]) return false;
    return line.size() == n || line[n] == ' ' || line[n] == '\r';
  }

  void FromClient(const char* p, size_t n) {
    client_in_.append(p, n);
    if (phase_ != kRelay) return;  // held until the login upstream is done
    size_t start = 0, eol;
    bool any = false;
    while ((eol = client_in_.find('\n', start)) != std::string::npos) {
      std::string line = client_in_.substr(start, eol + 1 - start);
      start = eol + 1;
      if (IsCommand(line, "USER")) {
        to_client_ += "331 Please specify the password.\r\n";
      } else if (IsCommand(line, "PASS")) {
        to_client_ += "230 Login successful.\r\n";
      } else {
        to_up_ += line;
        any = true;
      }
    }
    client_in_.erase(0, start);
    if (any) Flush(true);
    if (!to_client_.empty()) Flush(false);
  }

  int client_;
  int up_ = -1;
  int index_;
  std::string dir_;
  Phase phase_ = kGreeting;
  bool closed_ = false;
  bool failed_ = false;
  bool upstream_eof_ = false;
  bool greeting_ = false;  // counted in g_greeting
  uint32_t c_events_ = EPOLLIN;
  uint32_t u_events_ = EPOLLIN | EPOLLOUT;
  std::string login_in_, client_in_, to_client_, to_up_;
};

void Side::OnEvent(uint32_t events) { session->OnEvent(upstream, events); }

void StartQueued() {
  while (g_greeting < kMaxGreeting && !g_queue.empty()) {
    Session* s = g_queue.front();
    g_queue.pop_front();
    s->Start();
  }
}

struct Listener : Handler {
  int fd = -1;
  int index = 0;
  std::string dir;
  long* sessions = nullptr;

  void OnEvent(uint32_t) override {
    for (;;) {
      int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) return;  // EAGAIN, or out of descriptors: retried next time
      SetNoDelay(c);
      ++*sessions;
      (new Session(c, index, dir))->Accepted();
    }
  }
};

int Usage() {
  std::fprintf(stderr,
               "usage: relay --count N --upstream-port P --dir FORMAT "
               "[--seconds S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0, upstream_port = 0, seconds = 900;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--count") count = std::atoi(argv[i + 1]);
    else if (k == "--upstream-port") upstream_port = std::atoi(argv[i + 1]);
    else if (k == "--dir") dir = argv[i + 1];
    else if (k == "--seconds") seconds = std::atoi(argv[i + 1]);
    else return Usage();
  }
  if (count <= 0 || upstream_port <= 0 || dir.empty() || argc % 2 == 0)
    return Usage();

  bench::LiveAlongsideTheBench(seconds);

  // Two sockets per session plus one listener per robot.
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);

  g_epoll = epoll_create1(EPOLL_CLOEXEC);
  g_upstream_port = upstream_port;
  long sessions = 0;
  std::vector<std::unique_ptr<Listener>> listeners;
  for (int i = 1; i <= count; ++i) {
    auto l = std::make_unique<Listener>();
    l->index = i;
    l->dir = dir;
    l->sessions = &sessions;
    l->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(l->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    std::string ip = RobotAddress(i);
    sockaddr_in a = MakeAddr(ip, 21);
    if (bind(l->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
        listen(l->fd, 1024) < 0) {
      std::fprintf(stderr, "relay: cannot listen on %s:21: %s\n", ip.c_str(),
                   std::strerror(errno));
      return 1;
    }
    epoll_event ev{EPOLLIN, {.ptr = static_cast<Handler*>(l.get())}};
    epoll_ctl(g_epoll, EPOLL_CTL_ADD, l->fd, &ev);
    listeners.push_back(std::move(l));
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<epoll_event> events(256);
  while (!g_stop) {
    int n = epoll_wait(g_epoll, events.data(), static_cast<int>(events.size()), 1000);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      auto* h = static_cast<Handler*>(events[i].data.ptr);
      if (g_dead.count(h)) continue;
      h->OnEvent(events[i].events);
    }
    for (Handler* h : g_dead) delete static_cast<Side*>(h)->session;
    g_dead.clear();
  }
  std::fprintf(stderr, "relay: %ld sessions\n", sessions);
  return 0;
}
