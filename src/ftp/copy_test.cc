// Download bytes from a stream into a file, through the kernel pipe and
// through the portable buffer alike.
#include "ftp/copy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "testing/files.h"
#include "testing/output_files.h"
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
    base::Status st = net::Dial("127.0.0.1", std::to_string(port), std::chrono::milliseconds(0), &client);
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
  // Waits until at least `n` bytes wait unread at the copy's end, so that
  // one splice can take more than a fresh pipe holds.
  void WaitUnread(int n) const {
    for (;;) {
      int unread = 0;
      if (::ioctl(client.native_handle(), FIONREAD, &unread) != 0)
        testing_util::ThrowSystemError("FIONREAD");
      if (unread >= n) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  net::Socket client;
  int server = -1;
};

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
    std::string want = testing_util::Bytes(size);
    std::thread sender = s.SendAndEnd(want, false);
    testing_util::DiskFile file(Path("f"));
    ASSERT_TRUE(file.ok());
    base::Status st = copier.Copy(s.client, file);
    sender.join();
    EXPECT_TRUE(st.ok()) << st.text();
    EXPECT_EQ(testing_util::ReadFile(Path("f")), want) << size;
  }
}

TEST_P(CopyTest, ReadFailureKeepsWhatArrived) {
  Copier copier(GetParam());
  Stream s;
  std::string sent = testing_util::Bytes(300000);
  std::thread sender = s.SendAndEnd(sent, true);
  testing_util::DiskFile file(Path("f"));
  ASSERT_TRUE(file.ok());
  base::Status st = copier.Copy(s.client, file);
  sender.join();
  EXPECT_EQ(st.text(), "read: Connection reset by peer");
  // What arrived before the reset is in the file, in order, with no gap.
  std::string got = testing_util::ReadFile(Path("f"));
  EXPECT_EQ(got, sent.substr(0, got.size()));
}

// Every way out of a failed copy, each followed by a clean download on the
// same Copier: no byte of the failed download may open the next one, as
// bytes left in the pipe would.
TEST_P(CopyTest, NoFailureLeavesBytesForTheNextDownload) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* name;
    std::string path;        // the failing download's file
    bool append;             // opened for appending, which splice refuses
    rlim_t size_limit;       // the process's file-size limit meanwhile
    bool reset;              // the stream is reset after its bytes
    bool grown_pipe;         // a large download first, so the pipe has grown
    std::string err;         // the failure's text
  };
  const std::string f = Path("f");
  const Case cases[] = {
      {"socket read failure", f, false, RLIM_INFINITY, true, true,
       "read: Connection reset by peer"},
      {"write failure while splicing", f, false, 100000, false, true,
       "write " + f + ": File too large"},
      // /dev/full refuses splice: what the pipe holds is drained through the
      // buffer, and that write fails.
      {"write failure while draining the pipe", "/dev/full", false, RLIM_INFINITY,
       false, true, "write /dev/full: No space left on device"},
      // A fresh pipe holds less than the limit: the drain succeeds, the copy
      // goes on through the buffer and fails there.
      {"write failure after falling back to the buffer", f, true, 100000, false, false,
       "write " + f + ": File too large"},
  };
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copier copier(GetParam());
    if (c.grown_pipe) {
      Stream s;
      std::thread sender = s.SendAndEnd(testing_util::Bytes(300000), false);
      s.WaitUnread(100000);
      testing_util::DiskFile file(Path("first"));
      ASSERT_TRUE(file.ok());
      EXPECT_TRUE(copier.Copy(s.client, file).ok());
      sender.join();
    }
    {
      Stream s;
      std::thread sender = s.SendAndEnd(testing_util::Bytes(300000), c.reset);
      if (!c.reset) s.WaitUnread(100000);
      testing_util::DiskFile file(c.path);
      ASSERT_TRUE(file.ok());
      if (c.append) {
        ASSERT_EQ(::fcntl(file.native_handle(), F_SETFL, O_APPEND), 0) << std::strerror(errno);
      }
      rlimit old;
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
      rlimit limit = old;
      limit.rlim_cur = c.size_limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
      base::Status st = copier.Copy(s.client, file);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
      (void)s.client.Close();  // the sender may be blocked on a full window
      sender.join();
      EXPECT_EQ(st.text(), c.err);
    }
    Stream s;
    const std::string next = "next file:" + testing_util::Bytes(200000);
    std::thread sender = s.SendAndEnd(next, false);
    testing_util::DiskFile file(Path("next"));
    ASSERT_TRUE(file.ok());
    base::Status st = copier.Copy(s.client, file);
    sender.join();
    EXPECT_TRUE(st.ok()) << st.text();
    std::string got = testing_util::ReadFile(Path("next"));
    EXPECT_TRUE(got == next) << "the next download holds " << got.size() << " bytes, starting "
                             << testing::PrintToString(got.substr(0, 16));
  }
  ::signal(SIGXFSZ, old_handler);
}

INSTANTIATE_TEST_SUITE_P(PipeAndBuffer, CopyTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "Pipe" : "Buffer";
                         });

}  // namespace
}  // namespace ftp
