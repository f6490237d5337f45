// What the machine lets an end-to-end test do beyond running the tool: a
// container or a chroot may lack privileges and kernel features that a
// test needs (a mount namespace, a pids cgroup, a network namespace). Each
// is found out by trying it; a test that needs one skips, saying why,
// where the machine has none.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace testing_util {

// Why a child cannot mount a file system in a mount namespace of its own
// (unshare -m, then a small tmpfs); empty when it can. Tried once.
std::string WhyNoMountNamespace();

// Makes a pids cgroup `group` below the machine's pids hierarchy that a
// child can move itself into; the reason when it cannot (the caller
// removes the group when done).
std::string WhyNoPidsCgroup(std::filesystem::path* group);

// Why script(1) cannot run a command on a pseudo-terminal of its own (a
// chroot without /dev/pts, say); empty when it can. Tried once.
std::string WhyNoPseudoTerminal();

// Whether this test program runs in a network namespace of its own
// (private_network.cc), where nothing else binds its addresses.
bool InPrivateNetwork();

}  // namespace testing_util

// Skips the running test, saying why, when a child cannot mount a file
// system in a mount namespace of its own.
#define SKIP_UNLESS_MOUNT_NAMESPACE()                                           \
  do {                                                                          \
    if (std::string why = ::testing_util::WhyNoMountNamespace(); !why.empty()) \
      GTEST_SKIP() << "no mount namespace of the tool's own here: " << why;    \
  } while (0)
