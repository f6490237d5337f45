// Data connections: the bounded connect attempt.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "ftp/net.h"

namespace {

// A listener that accepts nothing: once its queue is full, the system drops
// further connection requests, so a connect attempt hangs.
struct FullListener {
  FullListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~FullListener() { ::close(fd); }
  int fd;
  int port;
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
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(NetTest, RefusedConnectionText) {
  FullListener l;
  ftp::net::Socket probe;
  ASSERT_TRUE(ftp::net::Dial("127.0.0.1", std::to_string(l.port), &probe).ok());
  const ftp::net::Address& peer = probe.peer();
  ftp::net::Socket s;
  base::Status st = ftp::net::DialTimeout(peer, 1, std::chrono::seconds(10), &s);
  EXPECT_EQ(st.text(), "dial 127.0.0.1:1: Connection refused");
  EXPECT_FALSE(s.open());
}

}  // namespace
