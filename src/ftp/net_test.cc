// Data connections: the bounded connect attempt.
#include <gtest/gtest.h>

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

}  // namespace
