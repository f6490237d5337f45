// The Winsock streams against listeners made here (the POSIX tests in
// net_test.cc need tests/testing).
#include "ftp/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "ftp/ftp.h"

namespace ftp::net {
namespace {

class NetWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ftp::Init().ok());  // Winsock
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(listener_, INVALID_SOCKET);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  void TearDown() override { ::closesocket(listener_); }

  SOCKET listener_ = INVALID_SOCKET;  // bound to a port of the system's choice
  int port_ = 0;
};

std::string ReadAll(Socket& s) {
  std::string out;
  char buf[4096];  // less than the stream carries: it comes in pieces
  for (;;) {
    size_t n = 0;
    base::Status st = s.Read(buf, sizeof buf, &n);
    EXPECT_TRUE(st.ok()) << st.text();
    if (!st.ok() || n == 0) return out;
    out.append(buf, n);
  }
}

// More than the socket buffers hold goes out whole and in order, then the
// stream's end.
TEST_F(NetWin32Test, WritesBytesThenEndOfStream) {
  ASSERT_EQ(::listen(listener_, 1), 0);
  Socket a;
  base::Status st = Dial("127.0.0.1", std::to_string(port_), &a);
  ASSERT_TRUE(st.ok()) << st.text();
  SOCKET peer = ::accept(listener_, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  std::string big(300000, 'x');
  std::thread writer([&] {
    EXPECT_TRUE(a.Write(big.data(), big.size()).ok());
    EXPECT_TRUE(a.Close().ok());
  });
  std::string got;
  char buf[4096];
  for (int n; (n = ::recv(peer, buf, sizeof buf, 0)) > 0;) got.append(buf, n);
  writer.join();
  ::closesocket(peer);
  EXPECT_EQ(got, big);
}

TEST_F(NetWin32Test, DialAndDialTimeoutReachAListener) {
  ASSERT_EQ(::listen(listener_, 2), 0);
  Socket control;
  base::Status st = Dial("127.0.0.1", std::to_string(port_), &control);
  ASSERT_TRUE(st.ok()) << st.text();
  EXPECT_EQ(AddressText(control.peer(), 21), "127.0.0.1:21");

  // Data connections go to the control connection's peer on another port:
  // here the same listener.
  Socket data;
  st = DialTimeout(control.peer(), port_, std::chrono::seconds(10), &data);
  ASSERT_TRUE(st.ok()) << st.text();
  SOCKET first = ::accept(listener_, nullptr, nullptr);
  SOCKET second = ::accept(listener_, nullptr, nullptr);
  ASSERT_NE(first, INVALID_SOCKET);
  ASSERT_NE(second, INVALID_SOCKET);
  // The stream is blocking again: a read waits for what the peer sends.
  std::thread peer([second] {
    ::send(second, "hello", 5, 0);
    ::closesocket(second);
  });
  EXPECT_EQ(ReadAll(data), "hello");
  peer.join();
  ::closesocket(first);
}

TEST_F(NetWin32Test, RefusedConnectsFailWithTheSystemText) {
  // The port is bound but takes no connections.
  Socket s;
  base::Status st = Dial("127.0.0.1", std::to_string(port_), &s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.text().rfind("dial 127.0.0.1:" + std::to_string(port_) + ": ", 0), 0u)
      << st.text();
  EXPECT_FALSE(s.open());

  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address to;
  std::memcpy(to.raw.data(), &a, sizeof a);
  to.len = sizeof a;
  st = DialTimeout(to, port_, std::chrono::seconds(10), &s);
  ASSERT_FALSE(st.ok());
  std::string want = "dial 127.0.0.1:" + std::to_string(port_) + ": ";
  EXPECT_EQ(st.text().rfind(want, 0), 0u) << st.text();
  // The system's reason, not a time-out of our own.
  EXPECT_EQ(st.text().find("no connection within"), std::string::npos) << st.text();
  EXPECT_FALSE(s.open());
}

// A read that waits out the stall limit fails with a text that says so
// (recv's WSAETIMEDOUT); one that gets its bytes in time does not.
TEST_F(NetWin32Test, StallLimit) {
  ASSERT_EQ(::listen(listener_, 1), 0);
  Socket s;
  ASSERT_TRUE(Dial("127.0.0.1", std::to_string(port_), &s).ok());
  SOCKET peer = ::accept(listener_, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  ASSERT_TRUE(s.SetStallLimit(std::chrono::milliseconds(250)).ok());
  ASSERT_EQ(::send(peer, "x", 1, 0), 1);
  char c;
  size_t n = 0;
  ASSERT_TRUE(s.Read(&c, 1, &n).ok());
  EXPECT_EQ(n, 1u);
  base::Status st = s.Read(&c, 1, &n);
  EXPECT_EQ(st.text(), "read: no answer for 250ms");
  EXPECT_TRUE(st.IsStalled());
  ::closesocket(peer);
}

TEST(DialWin32, UnknownHostNamesTheTarget) {
  ASSERT_TRUE(ftp::Init().ok());
  Socket s;
  base::Status st = Dial("no-such-host.invalid", "21", &s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.text().rfind("dial no-such-host.invalid:21: ", 0), 0u) << st.text();
}

}  // namespace
}  // namespace ftp::net
