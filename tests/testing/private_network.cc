// The end-to-end tests put their controllers at fixed addresses on port 21,
// the tool's port. Two runs of the suite at once on one machine (two
// checkouts, or two people sharing it) would take each other's addresses;
// so each test program enters a network namespace of its own when the
// system allows it (root, or CAP_SYS_ADMIN), where only its own loopback
// interface exists and everything it starts inherits it. Without that
// permission it stays in the machine's namespace, where each test's own
// address block (addresses.h) still keeps the tests of one run apart.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "testing/machine.h"
#include "testing/tool.h"

namespace {

bool in_private_network = false;

class PrivateNetwork : public ::testing::Environment {
 public:
  // Runs before the first test, while the process has no other thread: a
  // namespace is per thread, and the threads and children that tests start
  // later inherit this one's.
  void SetUp() override {
    // Wine's sockets are made by its shared wineserver, which stays in the
    // namespace it was started in: the Windows build is tested in the
    // machine's own, where each test's address block keeps them apart.
    if (testing_util::ToolIsWindows()) {
      std::printf("[ network  ] the machine's own (the tool runs under wine)\n");
      return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
      std::printf("[ network  ] the machine's own (no private namespace: %s)\n",
                  std::strerror(errno));
      return;
    }
    // A new namespace's loopback interface starts down.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << "socket: " << std::strerror(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    int e = errno;
    ::close(fd);
    ASSERT_TRUE(up) << "cannot bring up the loopback interface: " << std::strerror(e);
    in_private_network = true;
  }
};

// Registered before main runs, as GoogleTest allows.
[[maybe_unused]] const ::testing::Environment* const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace

bool testing_util::InPrivateNetwork() { return in_private_network; }
