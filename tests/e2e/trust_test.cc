// What makes a backup trustworthy, through the built tool: a file under a
// listed name is always one whole copy, failures are told in the final line
// and the exit status, and hostile input (names, listings, the project file,
// closed standard streams, a file-size limit) is contained. Scripted
// controllers, each test's at its own block (addresses.h).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/addresses.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/tool.h"
#include "testing/script_server.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The files below the one run folder, by path inside it.
std::map<std::string, std::string> RunTree(const ProjectDir& dir) {
  auto runs = dir.Runs();
  if (runs.empty()) return {};
  if (runs.size() > 1) return {{"run folders", std::to_string(runs.size())}};
  return BackupTree(runs[0]);
}

// 150, the data, then `completion`.
ScriptServer::Handler Send(std::string data, std::string completion) {
  return [=](Session& s, const std::string&) {
    s.Reply("150 Here it comes.");
    s.SendData(data);
    s.Reply(completion);
  };
}

// Waits (10 s at most: the test then goes on and its checks still hold)
// until `done` is true.
void WaitFor(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// What a download leaves. (Whether the tool keeps a download in an unnamed
// file or a named temporary one until it is complete is the store's choice,
// shown both ways in its unit tests.)
RunResult Backup(const ProjectDir& dir, const Strings& wrapper = {}) {
  return dir.Backup("all", std::chrono::seconds(60), wrapper);
}

// Two robots of one Name download the same file into one folder at the same
// time: the file is one of the two copies, whole, never a mix of both, and
// the other robot's download fails, naming the file that holds the first
// copy and whose it is. The controllers interleave their halves on disk in
// the order A1 B1 B2 A2, so writers sharing one file would surely leave B's
// first half before A's second.
TEST(DownloadTrustTest, SameNameTwiceGivesOneWholeCopy) {
  const size_t half = 128 * 1024;
  const std::string a = Bytes(2 * half, 1), b = Bytes(2 * half, 2);
  ProjectDir dir;
  const fs::path backups = dir.path() / "backups";
  std::atomic<int> step{0};
  auto send = [](Session& s, std::string_view bytes) {
    bool sent = false;
    return s.SendDataFrom([&]() -> std::string_view {
      if (sent) return {};
      sent = true;
      return bytes;
    });
  };
  ScriptServer::Script one, two;
  one.files = {{"prog.tp", a}};
  two.files = {{"prog.tp", b}};
  // SendDataFrom closes the data connection after the last chunk, so each
  // controller sends its halves from one call that waits in between.
  one.handlers["RETR"] = [&](Session& s, const std::string&) {
    s.Reply("150 Here it comes.");
    int chunk = 0;
    s.SendDataFrom([&]() -> std::string_view {
      if (chunk == 0) {
        ++chunk;
        return std::string_view(a).substr(0, half);
      }
      if (chunk == 1) {
        ++chunk;
        WaitFor([&] { return SomeFileHolds(backups, 0, a.substr(0, half)); });
        step = 1;
        WaitFor([&] { return step.load() == 2; });
        return std::string_view(a).substr(half);
      }
      return {};
    });
    s.Reply("226 Done.");
  };
  two.handlers["RETR"] = [&](Session& s, const std::string&) {
    s.Reply("150 Here it comes.");
    WaitFor([&] { return step.load() == 1; });
    send(s, b);
    WaitFor([&] { return SomeFileHolds(backups, half, b.substr(half)); });
    step = 2;
    s.Reply("226 Done.");
  };
  ScriptedRobots robots(kBlocks.trust_same_name_twice, {{"R", one}, {"R", two}});
  dir.WriteProject(robots.entries());

  RunResult r = Backup(dir);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(r.out, "1 of 2 robots: R")) << r.out;
  EXPECT_EQ(step.load(), 2);
  auto tree = RunTree(dir);
  ASSERT_EQ(tree.size(), 1u);
  ASSERT_EQ(tree.begin()->first, "R/prog.tp");
  const std::string& kept = tree.begin()->second;
  ASSERT_TRUE(kept == a || kept == b) << "a mix of both copies";
  const std::string sep = ToolIsWindows() ? "\\" : "/";
  auto messages = LogMessages(r.err);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "There were 1 errors."), 1) << r.err;
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "prog.tp not saved: backups" + sep +
                           dir.Runs()[0].filename().string() + sep + "R" + sep +
                           "prog.tp already holds the copy this run saved from R at " +
                           (kept == a ? robots[0] : robots[1]).host),
            1)
      << r.err;
}

// A download that fails at any point leaves nothing under its name, and a
// good copy already there (from an earlier entry of the same listing) stays
// whole. The robot is named in the final line, and the status is 3.
TEST(DownloadTrustTest, FailedDownloadNeverCutsOrLeavesAFile) {
  struct Case {
    const char* what;
    ScriptServer::Handler second_retr;
  };
  const std::string good = Bytes(200000, 3);
  const std::vector<Case> cases = {
      {"550 on the second RETR", ScriptServer::Answer("550 Gone.")},
      {"cut off half-way", Send(good.substr(0, 70000), "426 Connection closed; transfer aborted.")},
      {"completion reply missing",
       [good](Session& s, const std::string&) {
         s.Reply("150 Here it comes.");
         s.SendData(good);
         s.Reply("451 Local error.");
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ScriptServer::Script script;
    auto retrs = std::make_shared<int>(0);
    script.handlers["NLST"] = Send("a.tp\r\nb.tp\r\na.tp\r\n", "226 Done");
    script.handlers["RETR"] = [retrs, good, second = c.second_retr](Session& s,
                                                                   const std::string& line) {
      if (line == "RETR b.tp") return Send("B", "226 Done")(s, line);
      if ((*retrs)++ == 0) return Send(good, "226 Done")(s, line);
      second(s, line);
    };
    ScriptServer server(script, Controller(kBlocks.trust_failed_download, static_cast<int>(i) + 2),
                        kControllerPort);
    ProjectDir dir;
    dir.WriteProject({{"R", server.address()}});

    RunResult r = Backup(dir);
    EXPECT_EQ(r.status, 3) << c.what << "\n" << r.err;
    EXPECT_TRUE(HasFailureLine(r.out, "1 of 1 robots: R")) << c.what << r.out;
    auto messages = LogMessages(r.err);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "There were 1 errors."),
              messages.end())
        << c.what << "\n" << r.err;
    // No temporary file either: the tree is exactly the two good copies.
    EXPECT_EQ(RunTree(dir),
              (std::map<std::string, std::string>{{"R/a.tp", good}, {"R/b.tp", "B"}}))
        << c.what;
  }
}

// The tool killed in the middle of a download, by the controller itself
// at a chosen byte: the files under listed names are whole (an earlier one)
// or absent (the one cut short). A temporary file may be left; it never has
// a listed name.
TEST(DownloadTrustTest, KilledMidDownloadLeavesNoCutShortFile) {
  SKIP_FOR_WINDOWS("a kill from outside reaches the launcher under wine, not the Windows program");
  const std::string small = "S", big = Bytes(4 << 20, 4);
  const std::string host = Controller(kBlocks.trust_killed_mid_download, 2);
  for (size_t kill_at : {size_t{0}, size_t{1} << 20, big.size()}) {
    ProjectDir dir;
    dir.WriteProject({{"R", host}});
    const fs::path pid_file = dir.path() / "tool.pid";
    ScriptServer::Script script;
    script.files = {{"a.tp", small}, {"big.bin", big}};
    script.handlers["RETR"] = [&](Session& s, const std::string& line) {
      if (line != "RETR big.bin") return ScriptServer::Default(s, line);
      s.Reply("150 Here it comes.");
      size_t off = 0;
      auto kill_tool = [&] {
        pid_t pid = std::stoi(ReadFile(pid_file));
        ::kill(pid, SIGKILL);
      };
      s.SendDataFrom([&]() -> std::string_view {
        if (off == kill_at) kill_tool();
        size_t n = std::min<size_t>(64 * 1024, big.size() - off);
        std::string_view chunk = std::string_view(big).substr(off, n);
        off += n;
        return chunk;
      });
      if (kill_at == big.size()) kill_tool();  // all sent, no completion yet
    };
    ScriptServer server(script, host, kControllerPort);
    RunResult r = Backup(dir, {"/bin/sh", "-c", "echo $$ > tool.pid; exec \"$0\" \"$@\""});
    ASSERT_EQ(r.status, 128 + 9) << kill_at << "\n" << r.err;
    auto tree = RunTree(dir);
    EXPECT_EQ(tree["R/a.tp"], small) << kill_at;
    tree.erase("R/a.tp");
    EXPECT_EQ(tree.count("R/big.bin"), 0u) << kill_at << ": a cut-short file";
    for (const auto& [path, content] : tree)
      EXPECT_EQ(path.rfind("R/.vornatch-", 0), 0u) << kill_at << ": " << path;
  }
}

// With standard output or error closed at start, no socket takes its
// number: the controller receives only protocol commands, and the backup
// completes.
TEST(TrustTest, ClosedStandardStreamsNeverReachTheController) {
  struct Case {
    const char* what;
    const char* redirect;
    // Seen under wine: with descriptors 0-2 all closed the control
    // connection fails; Windows programs have no such descriptors.
    bool on_windows;
  };
  const std::vector<Case> cases = {
      {"standard output closed", ">&-", true},
      {"standard error closed", "2>&-", true},
      {"both and standard input closed", ">&- 2>&- <&-", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (ToolIsWindows() && !c.on_windows) continue;
    ScriptServer server(ScriptServer::Serving({{"a.tp", "A"}, {"b.tp", "B"}}),
                        Controller(kBlocks.trust_closed_standard_streams, static_cast<int>(i) + 2),
                        kControllerPort);
    ProjectDir dir;
    dir.WriteProject({{"R", server.address()}});
    RunResult r = dir.Backup(
        "all", std::chrono::seconds(60),
        {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirect});
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(server.Commands(), (Strings{"PASV", "NLST", "TYPE I", "PASV", "RETR a.tp",
                                          "PASV", "RETR b.tp", "QUIT"}))
        << c.what;
    EXPECT_EQ(RunTree(dir),
              (std::map<std::string, std::string>{{"R/a.tp", "A"}, {"R/b.tp", "B"}}))
        << c.what;
  }
}

// A project file nested far too deeply stops like any invalid one.
TEST(TrustTest, DeeplyNestedProjectFileStops) {
  for (const char* open : {"[", "{\"a\":"}) {
    ProjectDir dir;
    std::string deep = "{\"Destination\":\"backups\",\"Robots\":null,\"X\":";
    for (int i = 0; i < 50000; ++i) deep += open;
    WriteFile(dir.path() / "vornatch.json", deep);
    RunOptions o;
    o.cwd = dir.path();
    RunResult r = RunTool({"-v"}, o);
    EXPECT_EQ(r.status, 2) << open;
    EXPECT_EQ(r.out, "") << open;
    EXPECT_EQ(r.err.rfind("panic: parse vornatch.json: nested too deeply\n", 0), 0u)
        << open << "\n" << r.err.substr(0, 200);
  }
}

// A listing of millions of names fails at its cap like any broken listing,
// with memory far below what the names would take as strings; one at the
// cap is read in full.
TEST(TrustTest, ListingPastItsCapFailsWithBoundedMemory) {
  struct Case {
    const char* what;
    size_t names;
    int status;
  };
  const std::vector<Case> cases = {
      {"40,000,000 names", 40000000, 3},
      {"1,000,000 names, the cap", 1000000, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ScriptServer::Script script;
    script.handlers["NLST"] = [n = c.names](Session& s, const std::string&) {
      s.Reply("150 Here comes the listing.");
      auto chunk = std::make_shared<std::string>();
      for (int i = 0; i < 32768; ++i) *chunk += "a\n";
      auto left = std::make_shared<size_t>(n * 2);
      bool all = s.SendDataFrom([chunk, left]() -> std::string_view {
        size_t take = std::min(*left, chunk->size());
        *left -= take;
        return std::string_view(*chunk).substr(0, take);
      });
      s.Reply(all ? "226 Done." : "426 Connection closed; transfer aborted.");
    };
    script.timeout = std::chrono::seconds(60);
    ScriptServer server(script,
                        Controller(kBlocks.trust_listing_past_its_cap, static_cast<int>(i) + 2),
                        kControllerPort);
    ProjectDir dir;
    dir.WriteProject({{"R", server.address()}});

    RunResult r = dir.Backup("tp", std::chrono::seconds(120));  // takes no "a"
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    auto messages = LogMessages(r.err);
    if (c.status == 3) {
      EXPECT_EQ(messages, (Strings{"error getting list of files",
                                   "R: listing too long: more than 1000000 names"}))
          << c.what;
      EXPECT_TRUE(HasFailureLine(r.out, "1 of 1 robots: R")) << r.out;
    } else {
      EXPECT_TRUE(HasFinalLine(r.out)) << c.what << r.out;
    }
    std::printf("[ measure  ] listing of %s: peak RSS of the tool %ld KiB\n", c.what,
                r.max_rss_kb);
    if (!kSanitized) {
      EXPECT_GT(r.max_rss_kb, 0);
      EXPECT_LT(r.max_rss_kb, 64 * 1024) << c.what;
    }
  }
}

// Terminal controls and bytes that are not UTF-8, in a listed name or a
// robot's name, are spelled out wherever the tool prints them; the file
// keeps its real name on disk, and ordinary UTF-8 names print unchanged.
TEST(TrustTest, NamesNeverReachTheTerminalRaw) {
  SKIP_FOR_WINDOWS("Windows forbids control characters in file and folder names");
  const std::string evil = "\x1b[2J\x1b]0;owned\x07.tp";
  const std::string latin1 = "caf\xe9.tp";
  const std::string utf8 = "Schweißnaht.tp";
  ScriptServer::Script script;
  script.files = {{evil, "E"}, {latin1, "L"}, {utf8, "U"}};
  script.handlers["RETR"] = [latin1](Session& s, const std::string& line) {
    if (line == "RETR " + latin1) return s.Reply("550 \x1b[31mno\xc2\x9b.");
    ScriptServer::Default(s, line);
  };
  ScriptServer server(script, Controller(kBlocks.trust_names_never_raw, 2), kControllerPort);
  ProjectDir dir;
  // The name holds ESC as the JSON escape \u001b.
  dir.WriteProject({{"R\\u001b[5m", server.address()}});

  RunResult r = dir.Backup("tp");
  EXPECT_EQ(r.status, 3) << r.err;
  for (const std::string* stream : {&r.out, &r.err}) {
    for (char ch : *stream) {
      auto u = static_cast<unsigned char>(ch);
      EXPECT_TRUE(u >= 0x20 || u == '\n') << "raw control byte " << int(u);
    }
    EXPECT_EQ(stream->find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(stream->find('\xe9'), std::string::npos);
  }
  EXPECT_NE(r.out.find("Backing up R\\x1b[5m at " + server.address() + "\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(HasFailureLine(r.out, "1 of 1 robots: R\\x1b[5m")) << r.out;
  auto messages = LogMessages(r.err);
  auto has = [&](const std::string& m) {
    return std::find(messages.begin(), messages.end(), m) != messages.end();
  };
  EXPECT_TRUE(has("R\\x1b[5m: Downloading \\x1b[2J\\x1b]0;owned\\x07.tp")) << r.err;
  EXPECT_TRUE(has("R\\x1b[5m: Downloading caf\\xe9.tp")) << r.err;
  EXPECT_TRUE(has("R\\x1b[5m: Downloading " + utf8)) << r.err;
  EXPECT_TRUE(has("550 \\x1b[31mno\\xc2\\x9b.")) << r.err;
  EXPECT_EQ(RunTree(dir), (std::map<std::string, std::string>{
                              {"R\x1b[5m/" + evil, "E"}, {"R\x1b[5m/" + utf8, "U"}}));
}

// The final line names every robot with a failure, in the project's order,
// and only when there was one. The project's order is neither the names'
// nor the addresses'.
TEST(TrustTest, FinalLineNamesTheRobotsWithFailures) {
  const ScriptServer::Script ok = ScriptServer::Serving({{"a.tp", "A"}});
  ScriptServer::Script no_list;
  no_list.handlers["NLST"] = ScriptServer::Answer("450 Busy.");
  ScriptServer::Script one_bad = ScriptServer::Serving({{"a.tp", "A"}, {"b.tp", "B"}});
  one_bad.handlers["RETR"] = [](Session& s, const std::string& line) {
    if (line == "RETR b.tp") return s.Reply("550 Locked.");
    ScriptServer::Default(s, line);
  };
  ScriptedRobots robots(kBlocks.trust_final_line,
                        {{"A2", ok}, {"M3", no_list}, {"B4", ok}, {"Z1", one_bad}});
  ProjectDir dir;
  dir.WriteProject({robots[3], robots[0], robots[1], robots[2]});
  RunResult r = dir.Backup("tp");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(r.out, "2 of 4 robots: Z1, M3")) << r.out;
  EXPECT_FALSE(r.out.ends_with("\n"));

  ProjectDir fine;
  fine.WriteProject({robots[0], robots[2]});
  r = fine.Backup("tp");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(HasFinalLine(r.out)) << r.out;
}

}  // namespace
}  // namespace testing_util
