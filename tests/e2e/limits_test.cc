// A controller that holds a run without ever going quiet on a read: one
// that stops reading its control connection, so that the tool's command
// cannot go out, and one whose listener never takes the connection. Each
// fails its robot alone at its limit; the healthy robot beside it is backed
// up whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/addresses.h"
#include "testing/latch.h"
#include "testing/machine.h"
#include "testing/project_dir.h"
#include "testing/script_server.h"
#include "testing/sockets.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

using Strings = std::vector<std::string>;

// The tool run with the stall limit set to `seconds`.
std::vector<std::string> WithStallLimit(const std::string& seconds) {
  return {"/usr/bin/env", "VORNATCH_STALL_TIMEOUT=" + seconds};
}

// A controller that sends its answers without reading a single command:
// the commands pile up unread until its window and the tool's buffers are
// full, and the tool's next command cannot go out.
TEST(LimitsTest, AControllerThatNeverReadsFailsAtTheStallLimit) {
  Latch done;  // holds the deaf controller until the run is over
  // Long names (still plain file names everywhere): each RETR line takes a
  // good part of what the buffers hold.
  std::vector<std::string> names;
  std::string listing;
  for (int i = 0; i < 400; ++i) {
    names.push_back(std::to_string(1000 + i) + std::string(240, 'n') + ".tp");
    listing += names.back() + "\r\n";
  }
  ScriptServer::Script deaf;
  deaf.small_window = true;
  deaf.on_connect = [&](ScriptServer::Session& s) {
    s.Reply("220 ready");
    s.Reply(s.Pasv());  // to PASV
    s.Reply("150 list");  // to NLST
    s.SendData(listing);
    s.Reply("226 done");
    s.Reply("200 binary");  // to TYPE I
    for (const std::string& name : names) {
      s.Reply(s.Pasv());
      s.Reply("150 file");
      if (!s.SendData("content of " + name)) break;  // the tool stopped
      s.Reply("226 done");
    }
    done.Wait(std::chrono::seconds(60));
  };
  ScriptServer::Script healthy;
  healthy.files = {{"h.tp", "H"}};
  const Block block = kBlocks.limits_never_reads;
  ScriptServer deaf_server(deaf, Controller(block, 2), kControllerPort),
      healthy_server(healthy, Controller(block, 3), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"Deaf", deaf_server.address()}, {"Healthy", healthy_server.address()}});

  RunResult r = dir.Backup("all", std::chrono::seconds(60), WithStallLimit("3"));
  done.Open();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 3) << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 2000));
  EXPECT_TRUE(HasFailureLine(r.out, "1 of 2 robots: Deaf")) << r.out;
  Strings messages = LogMessages(r.err);
  Strings deaf_lines = Only(messages, "Deaf: ");
  ASSERT_FALSE(deaf_lines.empty());
  EXPECT_EQ(deaf_lines.back(), "Deaf: write: no progress for 3s");
  EXPECT_LT(deaf_lines.size(), names.size());  // it stopped part-way
  EXPECT_EQ(Only(messages, "Finished backing up Healthy in ").size(), 1u);
  // What the deaf controller's robot saved before is whole.
  auto runs = dir.Runs();
  ASSERT_EQ(runs.size(), 1u);
  for (const auto& [path, content] : BackupTree(runs[0])) {
    if (path == "Healthy/h.tp") continue;
    EXPECT_EQ(content, "content of " + path.substr(std::string("Deaf/").size()));
  }
  EXPECT_EQ(BackupTree(runs[0]).count("Healthy/h.tp"), 1u);
}

// A listener whose queue is full takes no more connections, and the system
// keeps retrying the request (about two minutes by default). The robot
// waits no longer than the first limit to run out: the connect limit, the
// stall limit where it is shorter, or the system's own retries, whose
// reason is then told as the system gives it. `settings` go to the tool's
// environment.
class NobodyTakesTheConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    busy_ = Controller(kBlocks.limits_nobody_takes_the_connection, 2);
    int port = 0;
    full_ = ListenTcp(busy_, kControllerPort, 0, &port);
    // Fill its queue: these are never accepted.
    for (int i = 0; i < 2; ++i) queued_.push_back(ConnectWithoutWaiting(busy_, kControllerPort));
    ScriptServer::Script healthy;
    healthy.files = {{"h.tp", "H"}};
    healthy_ = std::make_unique<ScriptServer>(
        healthy, Controller(kBlocks.limits_nobody_takes_the_connection, 3), kControllerPort);
  }
  void TearDown() override {
    for (SocketHandle s : queued_) CloseSocket(s);
    CloseSocket(full_);
  }

  // A backup with `settings`, which Busy fails with `reason` (after "dial
  // <address>:21: ") while Healthy is backed up whole.
  void ExpectBusyFails(const Strings& settings, const std::string& reason) {
    SCOPED_TRACE(::testing::PrintToString(settings));
    ProjectDir dir;
    dir.WriteProject({{"Busy", busy_}, {"Healthy", healthy_->address()}});
    Strings env = {"/usr/bin/env"};
    env.insert(env.end(), settings.begin(), settings.end());
    RunResult r = dir.Backup("all", std::chrono::seconds(200), env);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(HasFailureLine(r.out, "1 of 2 robots: Busy")) << r.out;
    EXPECT_EQ(Only(LogMessages(r.err), "Busy: "), Strings{"Busy: dial " + busy_ + ":21: " + reason});
    EXPECT_EQ(BackupTree(dir.Runs().at(0)),
              (std::map<std::string, std::string>{{"Healthy/h.tp", "H"}}));
  }

  std::string busy_;
  SocketHandle full_{};
  std::vector<SocketHandle> queued_;
  std::unique_ptr<ScriptServer> healthy_;
};

TEST_F(NobodyTakesTheConnection, FailsAtTheShorterLimit) {
  SKIP_FOR_WINDOWS("Windows refuses a connection to a full queue at once");
  ExpectBusyFails({"VORNATCH_STALL_TIMEOUT=2"}, "no connection within 2s");
  ExpectBusyFails({"VORNATCH_CONNECT_TIMEOUT=1"}, "no connection within 1s");
  ExpectBusyFails({"VORNATCH_STALL_TIMEOUT=0", "VORNATCH_CONNECT_TIMEOUT=2"},
                  "no connection within 2s");
  ExpectBusyFails({"VORNATCH_STALL_TIMEOUT=1", "VORNATCH_CONNECT_TIMEOUT=0"},
                  "no connection within 1s");
}

// The namespace's own retries cut to one (three seconds in all), shorter
// than either limit.
TEST_F(NobodyTakesTheConnection, TheSystemsReasonWhereItGivesUpFirst) {
  SKIP_FOR_WINDOWS("Windows refuses a connection to a full queue at once");
  // The setting is the network namespace's: never the machine's own.
  if (!InPrivateNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  const std::filesystem::path retries = "/proc/sys/net/ipv4/tcp_syn_retries";
  const std::string kept = ReadFile(retries);
  {
    std::ofstream set(retries);
    set << "1\n";
    if (!set.flush()) GTEST_SKIP() << "cannot set " << retries;
  }
  ExpectBusyFails({}, "Connection timed out");
  ExpectBusyFails({"VORNATCH_STALL_TIMEOUT=0", "VORNATCH_CONNECT_TIMEOUT=0"},
                  "Connection timed out");
  std::ofstream(retries) << kept;
}

}  // namespace
}  // namespace testing_util
