#include "testing/machine.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "testing/files.h"
#include "testing/run.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;

// The first line of what a probe said, or its status.
std::string Reason(const RunResult& r) {
  std::string text = r.err.substr(0, r.err.find('\n'));
  return text.empty() ? "status " + std::to_string(r.status) : text;
}

}  // namespace

std::string WhyNoPseudoTerminal() {
  static const std::string why = [] () -> std::string {
    if (!fs::exists("/usr/bin/script")) return "/usr/bin/script is missing";
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    RunResult r = Run("/usr/bin/script", {"script", "-qec", "true", "/dev/null"}, o);
    return r.status == 0 ? "" : Reason(r);
  }();
  return why;
}

std::string WhyNoMountNamespace() {
  static const std::string why = [] () -> std::string {
    if (::geteuid() != 0) return "needs root";
    if (!fs::exists("/usr/bin/unshare")) return "/usr/bin/unshare is missing";
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    fs::create_directory(dir.path() / "m");
    // A chroot shares its parent's mounts and cannot make them private.
    RunResult r = Run("/usr/bin/unshare",
                      {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                       "mount -t tmpfs -o size=64k tmpfs m && umount m"},
                      o);
    return r.status == 0 ? "" : Reason(r);
  }();
  return why;
}

std::string WhyNoPidsCgroup(fs::path* group) {
  const fs::path pids = "/sys/fs/cgroup/pids";
  if (::geteuid() != 0) return "needs root";
  if (!fs::exists(pids / "cgroup.procs")) return "no pids cgroup at " + pids.string();
  *group = pids / ("vornatch-test-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directory(*group, ec);
  if (ec) return "mkdir " + group->string() + ": " + ec.message();
  RunOptions o;
  o.cwd = "/";
  RunResult r = Run("/bin/sh",
                    {"/bin/sh", "-c", "echo $$ > \"$0\"", (*group / "cgroup.procs").string()}, o);
  if (r.status == 0) return "";
  fs::remove(*group, ec);
  return "cannot join " + group->string() + ": " + Reason(r);
}

}  // namespace testing_util
