// Many robots on one machine under limits the tool cannot raise: 2,000
// robots with 256 open files and a thread budget smaller than the robots the
// descriptors would allow, as an unprivileged user (RLIMIT_NPROC binds no
// root). Every robot's files arrive whole. One scripted server on 0.0.0.0:21
// in the test's own network namespace serves every robot's address, those
// of the test's blocks (addresses.h) among them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "testing/addresses.h"
#include "testing/machine.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/script_server.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

constexpr int kRobots = 2000;
// What the tool runs under: 256 open files (room for 44 robots at once)
// and 24 tasks of its user, so that threads run out first.
const std::vector<std::string> kTightLimits = {
    "/usr/bin/prlimit", "--nofile=256",   "--nproc=24",    "/usr/bin/setpriv",
    "--reuid=65534",    "--regid=65534", "--clear-groups"};

std::string Content(const std::string& name, const std::string& address) {
  return name + " of the controller at " + address + "\n";
}

TEST(ScaleTest, TwoThousandRobotsUnderTightLimits) {
  SKIP_FOR_WINDOWS("thousands of robots: the plain Linux build only");
  if (kSanitized) GTEST_SKIP() << "thousands of robots: the plain build only";
  if (::getuid() != 0) GTEST_SKIP() << "needs root: a user to limit";
  // Its server listens on every address of port 21.
  if (!InPrivateNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  ScriptServer::Script script;
  script.files = {{"a.tp", ""}, {"b.vr", ""}};  // names for the listing
  script.handlers["RETR"] = [](Session& s, const std::string& line) {
    s.Reply("150 Here it comes.");
    s.SendData(Content(line.substr(5), s.address()));
    s.Reply("226 Transfer complete.");
  };
  script.timeout = std::chrono::seconds(60);
  ScriptServer server(script, "0.0.0.0", kControllerPort);
  std::vector<RobotEntry> robots;
  for (int k = 0; k < kRobots; ++k)
    robots.push_back(
        {"R" + std::to_string(k + 1), Controller(kBlocks.scale_two_thousand_robots, k + 2)});
  ProjectDir dir;
  dir.WriteProject(robots);
  // The unprivileged user writes the backups here.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);

  RunResult r = dir.Backup("all", std::chrono::seconds(280), kTightLimits);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 3000);
  EXPECT_TRUE(HasFinalLine(r.out)) << r.out.substr(r.out.size() - 300);
  std::printf("[ measure  ] %d robots: peak RSS of the tool %ld KiB\n", kRobots, r.max_rss_kb);
  auto runs = dir.Runs();
  ASSERT_EQ(runs.size(), 1u);
  auto tree = BackupTree(runs[0]);
  int whole = 0;
  for (const RobotEntry& robot : robots) {
    whole += tree[robot.name + "/a.tp"] == Content("a.tp", robot.host) &&
             tree[robot.name + "/b.vr"] == Content("b.vr", robot.host);
  }
  EXPECT_EQ(whole, kRobots);
  EXPECT_EQ(tree.size(), 2u * kRobots);
  EXPECT_EQ(server.Connections(), kRobots);
}

}  // namespace
}  // namespace testing_util
