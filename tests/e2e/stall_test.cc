// Controllers that stop answering, through the built tool: with the stall
// limit set low (VORNATCH_STALL_TIMEOUT), a controller silent at the
// greeting, after PASV or half-way through a download fails its robot
// alone, while a steady trickle that lasts longer than the limit completes.
// The setting itself: whole seconds or nothing. Scripted controllers, each
// test's at its own block (addresses.h).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/addresses.h"
#include "testing/latch.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/script_server.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

using Strings = std::vector<std::string>;

// The tool run with the stall limit set to `value`.
std::vector<std::string> WithStallLimit(const std::string& value) {
  return {"/usr/bin/env", "VORNATCH_STALL_TIMEOUT=" + value};
}

// The lines of `robot`: its own, its count of failures and their texts
// (the only other lines here), and its finished line.
Strings Of(const Strings& messages, const std::string& robot) {
  Strings lines = Only(messages, robot + ": ");
  lines.resize(lines.size() + Only(messages, "Finished backing up " + robot + " in ").size(),
               "finished");
  return lines;
}

TEST(StallTest, EachStalledControllerFailsItsRobotAlone) {
  Latch done;  // holds the stalled controllers until the run is over
  ScriptServer::Script no_greeting;
  no_greeting.on_connect = [](Session&) {};
  ScriptServer::Script silent_after_pasv;
  silent_after_pasv.handlers["NLST"] = [](Session&, const std::string&) {};
  const std::string half(100000, 'h');
  ScriptServer::Script half_data;
  half_data.files = {{"a.tp", "A"}, {"big.bin", half + half}};
  half_data.handlers["RETR"] = [&](Session& s, const std::string& line) {
    if (line != "RETR big.bin") return ScriptServer::Default(s, line);
    s.Reply("150 Here it comes.");
    bool sent = false;
    s.SendDataFrom([&]() -> std::string_view {
      if (sent) {
        done.Wait();
        return {};
      }
      sent = true;
      return half;
    });
  };
  // 15 bytes, 0.2 s apart: 3 s in all, far longer than the limit, and never
  // a gap near it.
  const std::string slow = "fifteen bytes!!";
  ScriptServer::Script trickle;
  trickle.files = {{"slow.tp", slow}};
  trickle.handlers["RETR"] = [&](Session& s, const std::string&) {
    s.Reply("150 Here it comes.");
    size_t next = 0;
    s.SendDataFrom([&]() -> std::string_view {
      if (next == slow.size()) return {};
      if (next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return std::string_view(slow).substr(next++, 1);
    });
    s.Reply("226 Transfer complete.");
  };
  ScriptedRobots robots(kBlocks.stall_each_stalled_controller,
                        {{"NoGreeting", no_greeting},
                         {"SilentAfterPasv", silent_after_pasv},
                         {"HalfData", half_data},
                         {"Healthy", ScriptServer::Serving({{"h.tp", "H"}})},
                         {"Trickle", trickle}});
  ProjectDir dir;
  dir.WriteProject(robots.entries());

  RunResult r = dir.Backup("all", std::chrono::seconds(60), WithStallLimit("2"));
  done.Open();
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(r.out, "3 of 5 robots: NoGreeting, SilentAfterPasv, HalfData"))
      << r.out;
  const std::string stalled = "read: no answer for 2s";
  Strings messages = LogMessages(r.err);
  EXPECT_EQ(Of(messages, "NoGreeting"), Strings{"NoGreeting: " + stalled});
  EXPECT_EQ(Of(messages, "SilentAfterPasv"), Strings{"SilentAfterPasv: " + stalled});
  EXPECT_EQ(Only(messages, "error getting list of files").size(), 1u);
  EXPECT_EQ(Of(messages, "HalfData"),
            (Strings{"HalfData: Downloading a.tp", "HalfData: Downloading big.bin",
                     "HalfData: " + stalled}));
  EXPECT_EQ(Of(messages, "Healthy"), (Strings{"Healthy: Downloading h.tp", "finished"}));
  EXPECT_EQ(Of(messages, "Trickle"), (Strings{"Trickle: Downloading slow.tp", "finished"}));
  EXPECT_EQ(messages.size(), 10u) << r.err;
  // A stalled controller gets nothing more, not even QUIT.
  EXPECT_EQ(robots.server(1).Commands(), (Strings{"PASV", "NLST"}));
  EXPECT_EQ(robots.server(2).Commands(), (Strings{"PASV", "NLST", "TYPE I", "PASV", "RETR a.tp",
                                                  "PASV", "RETR big.bin"}));
  auto runs = dir.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(BackupTree(runs[0]), (std::map<std::string, std::string>{{"HalfData/a.tp", "A"},
                                                               {"Healthy/h.tp", "H"},
                                                               {"Trickle/slow.tp", slow}}));
}

// A value of either time limit that is not a whole number of seconds (or
// too large) stops the command before anything is done, naming the
// variable and the value, made printable; 0 means no limit.
TEST(StallTest, TheSettingTakesWholeSecondsOnly) {
  ScriptServer server(ScriptServer::Serving({{"a.tp", "A"}}),
                      Controller(kBlocks.stall_the_setting, 2), kControllerPort);
  struct Case {
    std::string value, shown;
  };
  const std::vector<Case> refused = {
      {"5m", "5m"}, {"1.5", "1.5"}, {"2147484", "2147484"}, {"1\x1b[2J", "1\\x1b[2J"}};
  for (const std::string variable : {"VORNATCH_STALL_TIMEOUT", "VORNATCH_CONNECT_TIMEOUT"}) {
    for (const Case& c : refused) {
      SCOPED_TRACE(variable + "=" + c.shown);
      ProjectDir dir;
      dir.WriteProject({{"R", server.address()}});
      RunResult r = dir.Backup("all", std::chrono::seconds(60),
                               {"/usr/bin/env", variable + "=" + c.value});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("panic: " + variable + "=\"" + c.shown +
                                "\": not a whole number of seconds from 0 to 2147483 "
                                "(0: no limit)\n",
                            0),
                0u)
          << r.err;
      EXPECT_TRUE(dir.Runs().empty());
    }
  }
  EXPECT_EQ(server.Connections(), 0);

  ProjectDir dir;
  dir.WriteProject({{"R", server.address()}});
  RunResult r = dir.Backup("all", std::chrono::seconds(60), WithStallLimit("0"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(HasFinalLine(r.out)) << r.out;
}

}  // namespace
}  // namespace testing_util
