// Download bytes from a stream into a file, through the kernel pipe and
// through the portable buffer alike.
#include "ftp/copy.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "testing/run.h"
#include "testing/sockets.h"

namespace ftp {
namespace {

// A loopback TCP stream: `client` is read by the copy, `server` is the
// test's end.
struct Stream {
  Stream() {
    int port = 0;
    int l = testing_util::ListenTcp("127.0.0.1", 0, 1, &port);
    base::Status st = net::Dial("127.0.0.1", std::to_string(port), &client);
    if (st.ok()) server = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(l);
    if (!st.ok()) throw std::runtime_error("stream: " + st.text());
    if (server < 0) testing_util::ThrowSystemError("stream: accept");
  }
  ~Stream() {
    if (server >= 0) ::close(server);
  }
  // Sends `bytes` from another thread, then ends the stream: with a reset
  // when `reset`, so the reader fails after the bytes.
  std::thread SendAndEnd(std::string bytes, bool reset) {
    return std::thread([this, bytes = std::move(bytes), reset] {
      for (size_t off = 0; off < bytes.size();) {
        ssize_t n = ::send(server, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      if (reset) {
        linger lg{1, 0};
        if (::setsockopt(server, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0)
          ADD_FAILURE() << "SO_LINGER: " << std::strerror(errno);
      }
      ::close(server);
      server = -1;
    });
  }
  net::Socket client;
  int server = -1;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

class CopyTest : public ::testing::TestWithParam<bool> {
 protected:
  std::string Path(const char* name) { return (dir_.path() / name).string(); }
  testing_util::TempDir dir_;
};

TEST_P(CopyTest, FileGetsEveryByteOfTheStream) {
  Copier copier(GetParam());
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536},
                      size_t{65537}, size_t{(1 << 20) + 3}}) {
    Stream s;
    std::string want = Pattern(size);
    std::thread sender = s.SendAndEnd(want, false);
    LocalFile file;
    ASSERT_TRUE(file.Create(Path("f")).ok());
    base::Status st = copier.Copy(s.client, file);
    sender.join();
    EXPECT_TRUE(st.ok()) << st.text();
    ASSERT_TRUE(file.Close().ok());
    EXPECT_EQ(testing_util::ReadFile(Path("f")), want) << size;
  }
}

TEST_P(CopyTest, ReadFailureKeepsWhatArrived) {
  Copier copier(GetParam());
  Stream s;
  std::string sent = Pattern(300000);
  std::thread sender = s.SendAndEnd(sent, true);
  LocalFile file;
  ASSERT_TRUE(file.Create(Path("f")).ok());
  base::Status st = copier.Copy(s.client, file);
  sender.join();
  ASSERT_TRUE(file.Close().ok());
  EXPECT_EQ(st.text(), "read: Connection reset by peer");
  // What arrived before the reset is in the file, in order, with no gap.
  std::string got = testing_util::ReadFile(Path("f"));
  EXPECT_EQ(got, sent.substr(0, got.size()));
}

TEST_P(CopyTest, WriteFailureLeavesNothingForTheNextCopy) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Copier copier(GetParam());
  {
    Stream s;
    std::thread sender = s.SendAndEnd(Pattern(200000), false);
    LocalFile full;
    ASSERT_TRUE(full.Create("/dev/full").ok());
    base::Status st = copier.Copy(s.client, full);
    (void)s.client.Close();  // the sender may be blocked on a full window
    sender.join();
    EXPECT_EQ(st.text().rfind("write /dev/full: ", 0), 0u) << st.text();
  }
  Stream s;
  std::thread sender = s.SendAndEnd("next file", false);
  LocalFile file;
  ASSERT_TRUE(file.Create(Path("next")).ok());
  EXPECT_TRUE(copier.Copy(s.client, file).ok());
  sender.join();
  ASSERT_TRUE(file.Close().ok());
  EXPECT_EQ(testing_util::ReadFile(Path("next")), "next file");
}

INSTANTIATE_TEST_SUITE_P(PipeAndBuffer, CopyTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "Pipe" : "Buffer";
                         });

}  // namespace
}  // namespace ftp
