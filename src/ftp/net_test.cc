// The client's TCP streams against listeners made here, on both platforms:
// bytes and the end of a stream, the two kinds of connect, refusals, a peer
// that went away, and the stall limit.
#include "ftp/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ftp/ftp.h"
#include "testing/sockets.h"

namespace ftp::net {
namespace {

using testing_util::SocketHandle;

constexpr std::chrono::milliseconds kNoLimit{0};

// A listener on a port of the system's choice, closed with the test.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ftp::Init().ok()); }
  void Listen(int backlog = 4) {
    listener_ = testing_util::ListenTcp("127.0.0.1", 0, backlog, &port_);
  }
  void TearDown() override {
    if (listener_ != -1) testing_util::CloseSocket(listener_);
  }
  std::string port_text() const { return std::to_string(port_); }

  SocketHandle listener_ = -1;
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
TEST_F(NetTest, WritesBytesThenEndOfStream) {
  Listen();
  Socket a;
  ASSERT_TRUE(Dial("127.0.0.1", port_text(), kNoLimit, &a).ok());
  SocketHandle peer = testing_util::Accept(listener_);
  std::string big(300000, 'x');
  std::thread writer([&] {
    EXPECT_TRUE(a.Write(big.data(), big.size()).ok());
    EXPECT_TRUE(a.Close().ok());
  });
  std::string got = testing_util::ReceiveAll(peer);
  writer.join();
  testing_util::CloseSocket(peer);
  EXPECT_EQ(got, big);
}

// Data connections go to the control connection's peer on another port:
// here the same listener.
TEST_F(NetTest, DialAndDialTimeoutReachAListener) {
  Listen();
  Socket control;
  ASSERT_TRUE(Dial("127.0.0.1", port_text(), kNoLimit, &control).ok());
  EXPECT_EQ(AddressText(control.peer(), 21), "127.0.0.1:21");
  Socket data;
  base::Status st = DialTimeout(control.peer(), port_, std::chrono::seconds(10), &data);
  ASSERT_TRUE(st.ok()) << st.text();
  SocketHandle first = testing_util::Accept(listener_);
  SocketHandle second = testing_util::Accept(listener_);
  // The stream is blocking again: a read waits for what the peer sends.
  std::thread peer([second] {
    testing_util::SendAll(second, "hello");
    testing_util::CloseSocket(second);
  });
  EXPECT_EQ(ReadAll(data), "hello");
  peer.join();
  testing_util::CloseSocket(first);
}

TEST_F(NetTest, RefusedConnectsFailWithTheSystemText) {
  Listen();
  Socket control;
  ASSERT_TRUE(Dial("127.0.0.1", port_text(), kNoLimit, &control).ok());
  testing_util::RefusingPort refusing;
  const std::string want = "dial 127.0.0.1:" + refusing.port_text() + ": ";
  Socket s;
  base::Status st = Dial("127.0.0.1", refusing.port_text(), kNoLimit, &s);
  EXPECT_EQ(st.text().rfind(want, 0), 0u) << st.text();
  EXPECT_FALSE(s.open());
  st = DialTimeout(control.peer(), refusing.port(), std::chrono::seconds(10), &s);
  EXPECT_EQ(st.text().rfind(want, 0), 0u) << st.text();
  // The system's reason, not a time-out of our own.
  EXPECT_EQ(st.text().find("no connection within"), std::string::npos) << st.text();
  EXPECT_FALSE(s.open());
#ifndef _WIN32
  EXPECT_EQ(st.text(), want + "Connection refused");
#endif
  st = Dial("no-such-host.invalid", "21", kNoLimit, &s);
  EXPECT_EQ(st.text().rfind("dial no-such-host.invalid:21: ", 0), 0u) << st.text();
}

// A listener that accepts nothing: once its queue is full, the system drops
// further connection requests, so a connect attempt hangs (Windows refuses
// them instead). Both kinds of connect give up at their time-out: a data
// connection's, and the control connection's stall limit.
TEST_F(NetTest, ConnectsGiveUpAtTheirTimeOut) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows refuses a connection to a full queue at once";
#endif
  Listen(0);
  Socket probe;
  ASSERT_TRUE(Dial("127.0.0.1", port_text(), kNoLimit, &probe).ok());
  std::vector<Socket> held;
  base::Status st;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8 && st.ok(); ++i) {
    Socket s;
    st = DialTimeout(probe.peer(), port_, std::chrono::milliseconds(300), &s);
    held.push_back(std::move(s));
  }
  EXPECT_EQ(st.text(), "dial 127.0.0.1:" + port_text() + ": no connection within 300ms");
  Socket control;
  st = Dial("127.0.0.1", port_text(), std::chrono::milliseconds(250), &control);
  EXPECT_EQ(st.text(), "dial 127.0.0.1:" + port_text() + ": no connection within 250ms");
  EXPECT_TRUE(st.IsStalled());
  auto took = std::chrono::steady_clock::now() - start;
  // Each attempt stops at its own time-out, not at the system's (about two
  // minutes of retried connection requests); the bound is far above the
  // time-outs so that only waiting for the system fails it, however busy
  // the machine.
  EXPECT_LT(took, std::chrono::seconds(100));
}

// A write to a peer that is gone fails, and never raises SIGPIPE (the unit
// tests do not ignore it).
TEST_F(NetTest, WriteToAGonePeerFails) {
  Listen();
  Socket s;
  ASSERT_TRUE(Dial("127.0.0.1", port_text(), kNoLimit, &s).ok());
  testing_util::CloseSocket(testing_util::Accept(listener_));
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

// A read that waits out the stall limit fails with a text and a code that
// say so; one that gets its bytes in time does not.
TEST_F(NetTest, StallLimit) {
  Listen();
  Socket s;
  ASSERT_TRUE(Dial("127.0.0.1", port_text(), kNoLimit, &s).ok());
  SocketHandle peer = testing_util::Accept(listener_);
  ASSERT_TRUE(s.SetStallLimit(std::chrono::milliseconds(250)).ok());
  ASSERT_TRUE(testing_util::SendAll(peer, "x"));
  char c;
  size_t n = 0;
  ASSERT_TRUE(s.Read(&c, 1, &n).ok());
  EXPECT_EQ(n, 1u);
  base::Status st = s.Read(&c, 1, &n);
  EXPECT_EQ(st.text(), "read: no answer for 250ms");
  EXPECT_TRUE(st.IsStalled());
  testing_util::CloseSocket(peer);
}

// A peer that takes bytes, then stops reading: the write that it leaves
// waiting fails at the stall limit, however much went out before.
TEST_F(NetTest, WriteStallLimit) {
  Listen();
  testing_util::ShrinkReceiveBuffer(listener_);  // inherited by the peer
  Socket s;
  ASSERT_TRUE(Dial("127.0.0.1", port_text(), kNoLimit, &s).ok());
  SocketHandle peer = testing_util::Accept(listener_);
  ASSERT_TRUE(s.SetStallLimit(std::chrono::milliseconds(250)).ok());
  ASSERT_TRUE(s.Write("x", 1).ok());
  // Far more than the peer's window and this side's buffers hold.
  const std::string big(64 << 20, 'x');
  base::Status st = s.Write(big.data(), big.size());
  EXPECT_EQ(st.text(), "write: no progress for 250ms");
  EXPECT_TRUE(st.IsStalled());
  testing_util::CloseSocket(peer);
}

}  // namespace
}  // namespace ftp::net
