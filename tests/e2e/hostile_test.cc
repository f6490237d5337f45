// The backup run through the built tool against controllers that misbehave:
// replies and listings without end, huge listings and files, a trickling
// data connection, a control connection that breaks off, PASV replies that
// point elsewhere and names that try to leave the robot folder. Scripted
// controllers, each test's at its own block (addresses.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "testing/addresses.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/script_server.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;
using Chunks = std::function<std::string_view()>;

// What a peer pushes at the tool when it never stops: far more than the
// tool may hold, and still quick to send over loopback.
constexpr size_t kEndless = size_t{256} << 20;
// The tool's peak memory while such data comes in; holding the data would
// take several times this.
constexpr long kFlatRssKb = 64 * 1024;

void ExpectFlatMemory(const RunResult& r, const std::string& what) {
  std::printf("[ measure  ] %s: peak RSS of the tool %ld KiB\n", what.c_str(),
              r.max_rss_kb);
  if (kSanitized) return;  // shadow memory says nothing about the tool
  EXPECT_GT(r.max_rss_kb, 0) << what;
  EXPECT_LT(r.max_rss_kb, kFlatRssKb) << what;
}

// `unit` over and over, handed out in chunks of about 64 KiB, `total` bytes
// in all; then an empty chunk.
Chunks Repeat(const std::string& unit, size_t total) {
  auto chunk = std::make_shared<std::string>();
  while (chunk->size() < 64 * 1024) *chunk += unit;
  auto left = std::make_shared<size_t>(total);
  return [chunk, left]() -> std::string_view {
    size_t n = std::min(*left, chunk->size());
    *left -= n;
    return std::string_view(*chunk).substr(0, n);
  };
}

// `head`, then the chunks of `next` on the control connection, until they
// run dry or the client is gone.
void SendControl(Session& s, std::string_view head, const Chunks& next) {
  if (!s.Send(head)) return;
  for (std::string_view c = next(); !c.empty() && s.Send(c); c = next()) {
  }
}

// Each message starts with the prefix at its place ("" takes anything).
void ExpectMessages(const std::vector<std::string>& got,
                    const std::vector<std::string>& prefixes, const std::string& what) {
  ASSERT_EQ(got.size(), prefixes.size()) << what << ":\n" << ::testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].rfind(prefixes[i], 0), 0u) << what << ": " << got[i];
}

// The files of the project folder other than vornatch.json, by path below
// the one run folder (so a file outside the robot folders shows).
std::map<std::string, std::string> BackedUp(const ProjectDir& dir) {
  auto files = Tree(dir.path());
  files.erase("vornatch.json");
  EraseDestinationFiles(&files, "backups/");
  auto runs = dir.Runs();
  std::map<std::string, std::string> out;
  std::string run = runs.size() == 1 ? "backups/" + runs[0].filename().string() + "/" : "";
  files.erase(run + "vornatch-run.json");  // the run's own, beside the robots'
  for (const auto& [path, content] : files) {
    bool inside = !run.empty() && path.rfind(run, 0) == 0;
    out[inside ? path.substr(run.size()) : "OUTSIDE " + path] = content;
  }
  return out;
}

// ---- Replies without end ----

// A reply line that never ends, or a reply whose lines never stop coming,
// fails at a bound instead of filling memory; the control conversation
// cannot go on after it, so the robot fails with that reason, sends no
// QUIT, and the run ends naming it.
TEST(HostileTest, EndlessReplyFailsAtItsBoundWithFlatMemory) {
  struct Case {
    const char* what;
    bool greeting;      // else the reply to PASV
    std::string head;   // before the endless part
    std::string unit;   // repeated without end
    std::vector<std::string> want;  // log messages, by prefix
  };
  const std::vector<Case> cases = {
      {"greeting line", true, "220 ", "x", {"R: line too long"}},
      {"PASV reply line", false, "227 Entering Passive Mode (", "1,",
       {"error getting list of files", "R: line too long"}},
      {"greeting of endless lines", true, "220-Welcome\r\n", "220-and more of the same\r\n",
       {"R: reply too long"}},
      {"PASV reply of endless lines", false, "227-Entering\r\n", "227-and more\r\n",
       {"error getting list of files", "R: reply too long"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string host = Controller(kBlocks.hostile_endless_reply, static_cast<int>(i) + 2);
    ScriptServer::Script script;
    script.timeout = std::chrono::seconds(10);
    auto endless = [&c](Session& s) { SendControl(s, c.head, Repeat(c.unit, kEndless)); };
    if (c.greeting)
      script.on_connect = endless;
    else
      script.handlers["PASV"] = [endless](Session& s, const std::string&) { endless(s); };
    ScriptServer server(script, host, kControllerPort);
    ProjectDir dir;
    dir.WriteProject({{"R", host}});

    RunResult r = dir.Backup("all");
    EXPECT_EQ(r.status, 3) << c.what << "\n" << r.err.substr(0, 2000);
    ExpectMessages(LogMessages(r.err), c.want, c.what);
    EXPECT_EQ(r.out.rfind("Backing up project...\nBacking up R at " + host +
                              "\nBackup finished in ",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(HasFailureLine(r.out, "1 of 1 robots: R")) << r.out;
    for (const std::string& sent : server.Commands()) EXPECT_NE(sent, "QUIT") << c.what;
    EXPECT_EQ(BackedUp(dir), (std::map<std::string, std::string>{})) << c.what;
    ExpectFlatMemory(r, c.what);
  }
}

// ---- Listings ----

TEST(HostileTest, ListingOfAHundredThousandNames) {
  ScriptServer::Script big;
  std::map<std::string, std::string> want;
  for (int i = 0; i < 100000; ++i) {
    if (i % 33333 == 0) {
      std::string name = "keep" + std::to_string(i) + ".tp";
      big.files.push_back({name, "content " + name});
      want["R/" + name] = "content " + name;
    } else {
      char name[32];
      std::snprintf(name, sizeof name, "n%06d.dat", i);
      big.files.push_back({name, "not taken"});
    }
  }
  ScriptedRobots robots(kBlocks.hostile_hundred_thousand_names,
                        {{"R", big}, {"Good", ScriptServer::Serving({{"b.tp", "B"}})}});
  ProjectDir dir;
  dir.WriteProject(robots.entries());

  RunResult r = dir.Backup("tp");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(HasFinalLine(r.out)) << r.out;
  auto messages = LogMessages(r.err);
  EXPECT_EQ(Only(messages, "R: Downloading ").size(), 4u);
  EXPECT_EQ(Only(messages, "Finished backing up R in ").size(), 1u);
  EXPECT_EQ(Only(messages, "Finished backing up Good in ").size(), 1u);
  EXPECT_EQ(messages.size(), 7u);
  want["Good/b.tp"] = "B";
  EXPECT_EQ(BackedUp(dir), want);
  ExpectFlatMemory(r, "listing of 100,000 names");
}

// A listing line that never ends fails the listing alone: the robot reports
// it, says goodbye, and the run goes on to its end.
TEST(HostileTest, EndlessListingLineFailsOnlyThatRobot) {
  ScriptServer::Script script;
  script.timeout = std::chrono::seconds(10);
  script.handlers["NLST"] = [](Session& s, const std::string&) {
    s.Reply("150 Here comes the directory listing.");
    bool sent = s.SendDataFrom(Repeat("x", kEndless));
    s.Reply(sent ? "226 Directory send OK." : "426 Connection closed; transfer aborted.");
  };
  ScriptedRobots robots(kBlocks.hostile_endless_listing_line,
                        {{"R", script}, {"Good", ScriptServer::Serving({{"b.tp", "B"}})}});
  ProjectDir dir;
  dir.WriteProject(robots.entries());

  RunResult r = dir.Backup("all");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(r.out, "1 of 2 robots: R")) << r.out;
  auto messages = LogMessages(r.err);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "error getting list of files"), 1);
  EXPECT_TRUE(Only(messages, "Finished backing up R ").empty());
  EXPECT_EQ(Only(messages, "Finished backing up Good in ").size(), 1u);
  EXPECT_EQ(robots.server(0).Commands(), (std::vector<std::string>{"PASV", "NLST", "QUIT"}));
  EXPECT_EQ(BackedUp(dir), (std::map<std::string, std::string>{{"Good/b.tp", "B"}}));
  ExpectFlatMemory(r, "endless listing line");
}

// ---- Data connections ----

// One byte a second: the download waits for every byte and is complete;
// the other robot does not wait for it. The trickle holds back its second
// byte until the quick controller got its QUIT, so Quick finishing first
// shows that it did not wait, however slow the machine; a tool that served
// the robots one after the other would stall here until the wait's bound
// and then finish Slow first.
TEST(HostileTest, TricklingDownloadCompletesWhileOthersGoOn) {
  auto quit = std::make_shared<std::atomic<bool>>(false);
  ScriptServer::Script small = ScriptServer::Serving({{"q.tp", "Q"}});
  small.handlers["QUIT"] = [quit](Session& s, const std::string& line) {
    *quit = true;
    ScriptServer::Default(s, line);
  };
  auto quick_done = [quit] { return quit->load(); };
  ScriptServer::Script script;
  script.files = {{"slow.tp", ""}};
  script.handlers["RETR"] = [quick_done](Session& s, const std::string&) {
    s.Reply("150 Opening BINARY mode data connection.");
    auto bytes = std::make_shared<std::string>("abc");
    auto next = std::make_shared<size_t>(0);
    s.SendDataFrom([bytes, next, quick_done]() -> std::string_view {
      if (*next == bytes->size()) return {};
      if (*next == 1) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!quick_done() && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (*next > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
      return std::string_view(*bytes).substr((*next)++, 1);
    });
    s.Reply("226 Transfer complete.");
  };
  ScriptedRobots robots(kBlocks.hostile_trickling_download,
                        {{"Slow", script}, {"Quick", small}});
  ProjectDir dir;
  dir.WriteProject(robots.entries());

  RunResult r = dir.Backup("tp", std::chrono::seconds(120));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(HasFinalLine(r.out)) << r.out;
  auto messages = LogMessages(r.err);
  auto at = [&](const std::string& prefix) {
    return std::find_if(messages.begin(), messages.end(),
                        [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }) -
           messages.begin();
  };
  EXPECT_LT(at("Finished backing up Quick in "), at("Finished backing up Slow in "))
      << r.err;
  EXPECT_LT(at("Finished backing up Slow in "), static_cast<long>(messages.size()));
  EXPECT_EQ(messages.size(), 4u) << r.err;
  EXPECT_EQ(BackedUp(dir), (std::map<std::string, std::string>{{"Slow/slow.tp", "abc"},
                                                                {"Quick/q.tp", "Q"}}));
}

// The data connection goes to the controller's own address, whatever host
// the PASV reply names. A listener on the named host and port tells whether
// anything went there.
TEST(HostileTest, PasvReplyNamingAnotherHostIsNotFollowed) {
  constexpr Block kBlock = kBlocks.hostile_pasv_naming_another_host;
  ScriptServer trap(ScriptServer::Script{}, Controller(kBlock, 66), 0);
  const int port = trap.port();
  std::string trap_host = trap.address();  // as the PASV reply writes it: 127,0,X,Y
  std::replace(trap_host.begin(), trap_host.end(), '.', ',');
  ScriptServer::Script script;
  script.files = {{"a.tp", "A"}, {"b.tp", "B"}};
  script.handlers["PASV"] = [port, trap_host](Session& s, const std::string&) {
    std::string own = s.Pasv(port);  // the real listener, on the robot's address
    if (s.data_port() != port) return s.Reply(own);
    s.Reply("227 Entering Passive Mode (" + trap_host + "," + std::to_string(port >> 8) + "," +
            std::to_string(port & 255) + ").");
  };
  ScriptServer server(script, Controller(kBlock, 2), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"R", server.address()}});

  RunResult r = dir.Backup("all");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LogMessages(r.err).size(), 3u) << r.err;
  EXPECT_EQ(BackedUp(dir),
            (std::map<std::string, std::string>{{"R/a.tp", "A"}, {"R/b.tp", "B"}}));
  EXPECT_EQ(trap.Connections(), 0);
}

// ---- The control connection breaks off ----

// The control connection closed at any point ends that robot's backup:
// the downloads that failed before are reported as usual, the loss follows
// as "R: <reason>", nothing is sent after it (no QUIT), files already done
// stay, and the run ends naming the robot.
TEST(HostileTest, ControlConnectionClosedMidwayEndsThatRobot) {
  struct Case {
    const char* what;
    std::function<void(ScriptServer::Script&)> setup;
    std::vector<std::string> want;                // log messages, by prefix
    std::map<std::string, std::string> files;     // left in the robot folder
  };
  // Its end, or the reset that a command sent after it brought: either is
  // the reason.
  const std::vector<std::string> lost_at_b = {"R: Downloading a.tp", "R: Downloading b.tp",
                                              "R: "};
  const std::vector<Case> cases = {
      {"in the greeting",
       [](ScriptServer::Script& s) {
         s.on_connect = [](Session& c) {
           c.Send("220-Welcome\r\n");
           c.Close();
         };
       },
       {"R: EOF"},
       {}},
      {"in the PASV reply",
       [](ScriptServer::Script& s) {
         s.handlers["PASV"] = [](Session& c, const std::string&) {
           c.Send("227-Entering Passive Mode\r\n");
           c.Close();
         };
       },
       {"error getting list of files", "R: EOF"},
       {}},
      {"right after 150 to NLST",
       [](ScriptServer::Script& s) {
         s.handlers["NLST"] = [](Session& c, const std::string&) {
           c.Reply("150 Here comes the directory listing.");
           c.Close();
         };
       },
       // The data connection ends or is reset: either is the reason.
       {"error getting list of files", "R: "},
       {}},
      {"right after 150 to RETR",
       [](ScriptServer::Script& s) {
         s.handlers["RETR"] = [](Session& c, const std::string& line) {
           if (line != "RETR b.tp") return ScriptServer::Default(c, line);
           c.Reply("150 Opening BINARY mode data connection.");
           c.Close();
         };
       },
       lost_at_b,
       {{"R/a.tp", "A"}}},
      // A last line without its line end still counts: a.tp is complete.
      {"in the middle of the completion line",
       [](ScriptServer::Script& s) {
         s.handlers["RETR"] = [](Session& c, const std::string& line) {
           if (line != "RETR a.tp") return ScriptServer::Default(c, line);
           c.Reply("150 Opening BINARY mode data connection.");
           c.SendData("A");
           c.Send("226 Transfer comp");
           c.Close();
         };
       },
       lost_at_b,
       {{"R/a.tp", "A"}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ScriptServer::Script script;
    script.files = {{"a.tp", "A"}, {"b.tp", "B"}, {"c.tp", "C"}};
    script.timeout = std::chrono::seconds(10);
    c.setup(script);
    ScriptServer server(
        script, Controller(kBlocks.hostile_control_connection_closed, static_cast<int>(i) + 2),
        kControllerPort);
    ProjectDir dir;
    dir.WriteProject({{"R", server.address()}});

    RunResult r = dir.Backup("all");
    EXPECT_EQ(r.status, 3) << c.what << "\n" << r.err;
    auto messages = LogMessages(r.err);
    ExpectMessages(messages, c.want, c.what);
    if (c.want.back() == "R: " && !messages.empty()) {
      EXPECT_NE(messages.back(), "R: ") << c.what;  // a reason follows
    }
    EXPECT_TRUE(HasFailureLine(r.out, "1 of 1 robots: R")) << c.what << r.out;
    EXPECT_EQ(BackedUp(dir), c.files) << c.what;
  }
}

// ---- Names ----

// Names that would leave the robot folder or could not go out as one command
// line are refused one by one, and one that could be taken for an option
// ("-rf") is skipped: nothing is written outside the robot folder, nothing
// of them reaches the controller, each failure is one log line, and the
// plain name beside them is backed up. (An LF cannot be part of a listed name: it ends the listing
// line.)
TEST(HostileTest, NamesThatLeaveTheFolderAreRefused) {
  const std::string escape = "/tmp/vornatch-escape-" + std::to_string(::getpid()) + ".tp";
  const std::vector<std::string> bad = {
      "..", ".", "../../../escape.tp", escape, "sub/x.tp", "a\\b.tp", "c\rr.tp",
      std::string("nul\0.tp", 7),
      "x.tp\r",  // listed as "x.tp\r\r\n": one CR stays
  };
  ScriptServer::Script script;
  for (const auto& name : bad) script.files.push_back({name, "must not arrive"});
  script.files.push_back({"ok.tp", "OK"});
  script.files.push_back({"-rf", "must not arrive"});  // a controller's option: skipped
  ScriptServer server(script, Controller(kBlocks.hostile_names_that_leave_the_folder, 2),
                      kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"R", server.address()}});

  RunResult r = dir.Backup("all");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(r.out, "1 of 1 robots: R")) << r.out;
  auto messages = LogMessages(r.err);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "R: Skipping -rf: a name that starts with \"-\" is never sent"),
            messages.end())
      << r.err;
  auto count = std::find(messages.begin(), messages.end(), "There were 9 errors.");
  ASSERT_NE(count, messages.end()) << r.err;
  ASSERT_EQ(messages.end() - count, 11) << r.err;
  for (auto m = count + 1; m != count + 10; ++m) {
    EXPECT_EQ(m->find_first_of(std::string("\r\0", 2)), std::string::npos) << *m;
  }
  EXPECT_EQ(messages.back().rfind("Finished backing up R in ", 0), 0u);
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"PASV", "NLST", "TYPE I", "PASV",
                                                         "RETR ok.tp", "QUIT"}));
  EXPECT_EQ(BackedUp(dir), (std::map<std::string, std::string>{{"R/ok.tp", "OK"}}));
  EXPECT_FALSE(fs::exists(escape));
}

// ---- A 2 GiB file ----

// A position-dependent sum of a byte stream, fed in pieces of any size.
class StreamSum {
 public:
  void Add(std::string_view data) {
    size_ += data.size();
    for (; used_ > 0 && !data.empty(); data.remove_prefix(1)) Byte(data[0]);
    while (data.size() >= 8) {
      uint64_t w;
      std::memcpy(&w, data.data(), 8);
      Mix(w);
      data.remove_prefix(8);
    }
    for (char ch : data) Byte(ch);
  }
  uint64_t value() const { return h_ ^ partial_ ^ size_; }
  uint64_t size() const { return size_; }

 private:
  void Byte(char ch) {
    partial_ |= uint64_t{static_cast<unsigned char>(ch)} << (8 * used_);
    if (++used_ == 8) {
      Mix(partial_);
      partial_ = 0;
      used_ = 0;
    }
  }
  void Mix(uint64_t w) {
    h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ull;
    h_ ^= h_ >> 29;
  }
  uint64_t h_ = 0x243F6A8885A308D3ull, partial_ = 0, size_ = 0;
  int used_ = 0;
};

// A 2 GiB file (and a few bytes, off every boundary) made on the fly by the
// controller streams to disk with the tool's memory flat, and arrives whole:
// same size, same sum over its bytes in order.
TEST(HostileTest, TwoGiBFileStreamsWithFlatMemory) {
  constexpr uint64_t kSize = (uint64_t{2} << 30) + 3;
  // Bytes repeat with a period that is no power of two, so that a lost,
  // doubled or misplaced block changes the sum.
  constexpr size_t kPeriod = 1000003;
  auto pattern = std::make_shared<std::string>(2 * kPeriod, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < kPeriod; ++i) {
    x = x * 1103515245u + 12345u;
    (*pattern)[i] = (*pattern)[i + kPeriod] = static_cast<char>(x >> 24);
  }
  auto sent = std::make_shared<StreamSum>();
  ScriptServer::Script script;
  script.files = {{"huge.bin", ""}};
  script.handlers["RETR"] = [pattern, sent](Session& s, const std::string&) {
    s.Reply("150 Opening BINARY mode data connection.");
    uint64_t pos = 0;
    bool ok = s.SendDataFrom([&]() -> std::string_view {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kSize - pos, 256 * 1024));
      std::string_view chunk(pattern->data() + pos % kPeriod, n);
      sent->Add(chunk);
      pos += n;
      return chunk;
    });
    s.Reply(ok ? "226 Transfer complete." : "426 Transfer aborted.");
  };
  ScriptServer server(script, Controller(kBlocks.hostile_two_gib_file, 2), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"R", server.address()}});

  auto start = std::chrono::steady_clock::now();
  RunResult r = dir.Backup("all", std::chrono::seconds(240));
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  std::printf("[ measure  ] 2 GiB download took %.1f s\n", took.count());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LogMessages(r.err).size(), 2u) << r.err;
  ExpectFlatMemory(r, "2 GiB file");

  auto runs = dir.Runs();
  ASSERT_EQ(runs.size(), 1u);
  const fs::path file = runs[0] / "R" / "huge.bin";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), kSize);
  StreamSum got;
  {
    std::ifstream in(file, std::ios::binary);
    std::string buf(1 << 20, '\0');
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      got.Add(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  fs::remove(file);  // give the disk back at once
  // The QUIT is recorded after the RETR handler ended: the sum is complete.
  EXPECT_EQ(server.Commands().back(), "QUIT");
  EXPECT_EQ(sent->size(), kSize);
  EXPECT_EQ(got.size(), kSize);
  EXPECT_EQ(got.value(), sent->value());
}

}  // namespace
}  // namespace testing_util
