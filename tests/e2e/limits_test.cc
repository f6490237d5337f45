// A controller that holds a run without ever going quiet on a read: one
// that stops reading its control connection, so that the tool's command
// cannot go out, and one whose listener never takes the connection. Each
// fails its robot alone at the stall limit; the healthy robot beside it is
// backed up whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/addresses.h"
#include "testing/latch.h"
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
// keeps retrying the request for about two minutes: the stall limit ends
// the wait first.
TEST(LimitsTest, AConnectionNobodyTakesFailsAtTheStallLimit) {
  SKIP_FOR_WINDOWS("Windows refuses a connection to a full queue at once");
  const Block block = kBlocks.limits_nobody_takes_the_connection;
  const std::string busy = Controller(block, 2);
  int port = 0;
  SocketHandle full = ListenTcp(busy, kControllerPort, 0, &port);
  // Fill its queue: these are never accepted.
  std::vector<SocketHandle> queued;
  for (int i = 0; i < 2; ++i) queued.push_back(ConnectWithoutWaiting(busy, kControllerPort));
  ScriptServer::Script healthy;
  healthy.files = {{"h.tp", "H"}};
  ScriptServer healthy_server(healthy, Controller(block, 3), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"Busy", busy}, {"Healthy", healthy_server.address()}});

  RunResult r = dir.Backup("all", std::chrono::seconds(60), WithStallLimit("2"));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(r.out, "1 of 2 robots: Busy")) << r.out;
  EXPECT_EQ(Only(LogMessages(r.err), "Busy: "),
            Strings{"Busy: dial " + busy + ":21: no connection within 2s"});
  EXPECT_EQ(BackupTree(dir.Runs().at(0)), (std::map<std::string, std::string>{{"Healthy/h.tp", "H"}}));
  for (SocketHandle s : queued) CloseSocket(s);
  CloseSocket(full);
}

}  // namespace
}  // namespace testing_util
