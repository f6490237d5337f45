// Data connections: the bounded connect attempt.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "ftp/net.h"
#include "testing/sockets.h"

namespace {

// A listener that accepts nothing: once its queue is full, the system drops
// further connection requests, so a connect attempt hangs.
struct FullListener {
  FullListener() : fd(testing_util::ListenTcp("127.0.0.1", 0, 0, &port)) {}
  ~FullListener() { ::close(fd); }
  int port = 0;
  int fd;
};

TEST(NetTest, DataConnectGivesUpAfterItsTimeOut) {
  FullListener l;
  ftp::net::Socket probe;
  ASSERT_TRUE(ftp::net::Dial("127.0.0.1", std::to_string(l.port), &probe).ok());
  const ftp::net::Address& peer = probe.peer();
  EXPECT_EQ(ftp::net::AddressText(peer, 7), "127.0.0.1:7");

  std::vector<ftp::net::Socket> held;
  base::Status st;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8 && st.ok(); ++i) {
    ftp::net::Socket s;
    st = ftp::net::DialTimeout(peer, l.port, std::chrono::milliseconds(300), &s);
    held.push_back(std::move(s));
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(st.text(), "dial 127.0.0.1:" + std::to_string(l.port) +
                           ": no connection within 300ms");
  // Each attempt stops at its own time-out, not at the system's (about two
  // minutes of retried connection requests); the bound is far above 300 ms
  // so that only waiting for the system fails it, however busy the machine.
  EXPECT_LT(took, std::chrono::seconds(60));
}

TEST(NetTest, RefusedConnectionText) {
  FullListener l;
  ftp::net::Socket probe;
  ASSERT_TRUE(ftp::net::Dial("127.0.0.1", std::to_string(l.port), &probe).ok());
  const ftp::net::Address& peer = probe.peer();
  testing_util::RefusingPort refusing;
  ftp::net::Socket s;
  base::Status st = ftp::net::DialTimeout(peer, refusing.port(), std::chrono::seconds(10), &s);
  EXPECT_EQ(st.text(), "dial 127.0.0.1:" + refusing.port_text() + ": Connection refused");
  EXPECT_FALSE(s.open());
}

// A write to a peer that is gone fails, and never raises SIGPIPE (the unit
// tests do not ignore it).
TEST(NetTest, WriteToAGonePeerFails) {
  int port = 0;
  int listener = testing_util::ListenTcp("127.0.0.1", 0, 1, &port);
  ftp::net::Socket s;
  ASSERT_TRUE(ftp::net::Dial("127.0.0.1", std::to_string(port), &s).ok());
  ::close(::accept(listener, nullptr, nullptr));
  ::close(listener);
  char c;
  size_t n = 1;
  ASSERT_TRUE(s.Read(&c, 1, &n).ok());
  ASSERT_EQ(n, 0u);  // the peer ended the stream
  base::Status st;
  // The first write may still be taken; the peer's reset fails the next.
  for (int i = 0; i < 50 && st.ok(); ++i) {
    st = s.Write("NOOP\r\n", 6);
    (void)s.Read(&c, 1, &n);
  }
  EXPECT_EQ(st.text().rfind("write: ", 0), 0u) << st.text();
}

// A read that waits out the stall limit fails with a text that says so;
// one that gets its bytes in time does not.
TEST(NetTest, StallLimit) {
  int port = 0;
  int listener = testing_util::ListenTcp("127.0.0.1", 0, 1, &port);
  ftp::net::Socket s;
  ASSERT_TRUE(ftp::net::Dial("127.0.0.1", std::to_string(port), &s).ok());
  int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_TRUE(s.SetStallLimit(std::chrono::milliseconds(250)).ok());
  ASSERT_EQ(::write(peer, "x", 1), 1);
  char c;
  size_t n = 0;
  ASSERT_TRUE(s.Read(&c, 1, &n).ok());
  EXPECT_EQ(n, 1u);
  base::Status st = s.Read(&c, 1, &n);
  EXPECT_EQ(st.text(), "read: no answer for 250ms");
  EXPECT_TRUE(st.IsStalled());
  ::close(peer);
  ::close(listener);
}

}  // namespace
