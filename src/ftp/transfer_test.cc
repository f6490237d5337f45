// Passive-mode transfers against the scripted server: listings, downloads,
// their failures, and the conversation staying in step after each of them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "ftp/connection_test_peer.h"
#include "ftp/ftp.h"
#include "testing/files.h"
#include "testing/output_files.h"
#include "testing/script_server.h"
#include "testing/sockets.h"

namespace {

namespace fs = std::filesystem;
using testing_util::Bytes;
using testing_util::MemoryFile;
using testing_util::ScriptServer;
using Strings = std::vector<std::string>;

// 150, `data` on the data connection (reset instead when `reset`), then
// `completion`.
ScriptServer::Handler Transfer(std::string data, std::string completion,
                               bool reset = false) {
  return [=](ScriptServer::Session& s, const std::string&) {
    s.Reply("150 Here it comes.");
    if (reset)
      s.ResetData();
    else
      s.SendData(data);
    s.Reply(completion);
  };
}

// A PASV reply naming `host` (a,b,c,d) with the port of a fresh data listener.
ScriptServer::Handler PasvNaming(std::string host) {
  return [host](ScriptServer::Session& s, const std::string&) {
    s.Pasv();
    int p = s.data_port();
    s.Reply("227 Entering Passive Mode (" + host + "," + std::to_string(p >> 8) + "," +
            std::to_string(p & 255) + ")");
  };
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ftp::Init().ok()); }

  void Start(ScriptServer::Script script) {
    conn_.reset();
    server_ = std::make_unique<ScriptServer>(std::move(script));
    conn_ = std::make_unique<ftp::Connection>(server_->address(), server_->port_text());
    ASSERT_TRUE(conn_->Connect().ok());
  }
  // A NOOP gets its own reply: nothing of an earlier reply was left unread.
  void ExpectInStep() {
    ftp::Reply r = ftp::ConnectionTestPeer(conn_.get()).Cmd(200, "NOOP");
    EXPECT_TRUE(r.err.ok()) << r.err.text();
    EXPECT_EQ(r.msg, "OK");
  }
  std::unique_ptr<ScriptServer> server_;
  std::unique_ptr<ftp::Connection> conn_;
};

TEST_F(TransferTest, ListingLines) {
  const std::string x65535(65535, 'x'), y65534(65534, 'y');
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"", {}},
      {"a\r", {"a"}},
      {"x\ry\r\n", {"x\ry"}},
      {"a\r\r\n", {"a\r"}},
      {"with space.txt\r\n", {"with space.txt"}},
      {x65535 + "\n", {x65535}},
      {x65535, {x65535}},
      {"n\n" + y65534 + "\r\nlast", {"n", y65534, "last"}},
  };
  auto next = std::make_shared<std::atomic<size_t>>(0);
  ScriptServer::Script script;
  script.handlers["NLST"] = [&cases, next](ScriptServer::Session& s,
                                           const std::string& line) {
    Transfer(cases[(*next)++].first, "226 Done")(s, line);
  };
  Start(script);
  for (const auto& [listing, want] : cases) {
    SCOPED_TRACE(testing::PrintToString(listing.substr(0, 20)));
    ftp::Listing files;
    ASSERT_TRUE(files.Add("stale").ok());
    base::Status st = conn_->NameList(&files);
    ASSERT_TRUE(st.ok()) << st.text();
    EXPECT_EQ(Strings(files.begin(), files.end()), want);
  }
  Strings sent = server_->Commands();
  EXPECT_EQ(sent.size(), 2 * cases.size());
  EXPECT_EQ(Strings(sent.begin(), sent.begin() + 2), (Strings{"PASV", "NLST"}));
}

struct FailCase {
  const char* name;
  std::map<std::string, ScriptServer::Handler> handlers;
  std::string err;  // the failure's text begins with this
  Strings sent;
};

TEST_F(TransferTest, ListingFailures) {
  const testing_util::RefusingPort refusing;
  const int closed = refusing.port();
  const FailCase cases[] = {
      {"PASV refused", {{"PASV", ScriptServer::Answer("500 no passive")}}, "500 no passive", {"PASV"}},
      {"PASV unparsable",
       {{"PASV", ScriptServer::Answer("227 Entering Passive Mode (1,2,3,4,5)")}},
       "Cannot parse PASV response: Entering Passive Mode (1,2,3,4,5)", {"PASV"}},
      {"PASV number too large",
       {{"PASV", ScriptServer::Answer("227 (127,0,0,1,99999999999,0)")}},
       "reading number \"99999999999\": value out of range", {"PASV"}},
      {"PASV port too large", {{"PASV", ScriptServer::Answer("227 (127,0,0,1,300,0)")}},
       "dial 127.0.0.1:76800: invalid port", {"PASV"}},
      {"PASV host part too large", {{"PASV", ScriptServer::Answer("227 (127,0,0,256,1,0)")}},
       "dial 127.0.0.256:256: invalid IPv4 address", {"PASV"}},
      {"nobody listens",
       {{"PASV", ScriptServer::Answer("227 (127,0,0,1," + std::to_string(closed >> 8) + "," +
                        std::to_string(closed & 255) + ")")}},
       "dial 127.0.0.1:" + std::to_string(closed) + ": Connection refused", {"PASV"}},
      {"NLST refused", {{"NLST", ScriptServer::Answer("550 No files")}}, "550 No files",
       {"PASV", "NLST"}},
      {"completion 250 is not 226", {{"NLST", Transfer("a\r\n", "250 Fine")}},
       "250 Fine", {"PASV", "NLST"}},
      {"line of 65,536 bytes",
       {{"NLST", Transfer(std::string(65536, 'z') + "\r\n", "226 Done")}},
       "line too long", {"PASV", "NLST"}},
      {"data connection reset", {{"NLST", Transfer("", "426 Reset", true)}}, "read: ",
       {"PASV", "NLST"}},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer::Script script;
    for (const auto& [verb, h] : c.handlers) script.handlers[verb] = h;
    Start(script);
    ftp::Listing files;
    ASSERT_TRUE(files.Add("stale").ok());
    base::Status st = conn_->NameList(&files);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.text().rfind(c.err, 0), 0u) << st.text();
    EXPECT_EQ(Strings(files.begin(), files.end()), Strings{"stale"});
    EXPECT_EQ(server_->Commands(), c.sent);
    ExpectInStep();
  }
}

// The data connection goes to the control connection's peer, whatever host
// the PASV reply names: here the server listens on 127.0.0.2 only.
TEST_F(TransferTest, DataConnectionGoesToTheControlPeer) {
  for (std::string named : {"10,9,8,7", "127,0,0,1"}) {
    SCOPED_TRACE(named);
    ScriptServer::Script script;
    script.files = {{"a", "1"}};
    script.handlers["PASV"] = PasvNaming(named);
    conn_.reset();
    server_ = std::make_unique<ScriptServer>(script, "127.0.0.2");
    conn_ = std::make_unique<ftp::Connection>("127.0.0.2", server_->port_text());
    ASSERT_TRUE(conn_->Connect().ok());
    ftp::Listing files;
    base::Status st = conn_->NameList(&files);
    ASSERT_TRUE(st.ok()) << st.text();
    EXPECT_EQ(Strings(files.begin(), files.end()), Strings{"a"});
  }
}

TEST_F(TransferTest, Downloads) {
  struct Case {
    std::string name, content, completion;
  };
  const std::vector<Case> cases = {
      {"bytes.bin", Bytes(10000, 1), "226 Transfer complete."},
      {"two-buffers.bin", Bytes(8192, 2), "226 Transfer complete."},
      {"empty", "", "226 Transfer complete."},
      {"other completion", "new", "250 Requested file action okay"},
      {"with space.txt", "x\r\ny\n", "226 ok"},
      {"-starts with a dash", "d", "226 ok"},
  };
  ScriptServer::Script script;
  script.handlers["RETR"] = [&cases](ScriptServer::Session& s, const std::string& line) {
    for (const Case& c : cases)
      if ("RETR " + c.name == line) return Transfer(c.content, c.completion)(s, line);
    s.Reply("550 unknown");
  };
  Start(script);
  Strings want_sent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file;
    base::Status st = conn_->Download(c.name, file);
    ASSERT_TRUE(st.ok()) << st.text();
    EXPECT_EQ(file.bytes(), c.content);
    want_sent.insert(want_sent.end(), {"PASV", "RETR " + c.name});
  }
  EXPECT_EQ(server_->Commands(), want_sent);
}

// A name that cannot be one command line is never sent.
TEST_F(TransferTest, NamesThatCannotBeSent) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nDELE b", "refusing to send RETR for \"a\\x0d\\x0aDELE b\""},
      {"a\rb", "refusing to send RETR for \"a\\x0db\""},
      {std::string("a\0b", 3), "refusing to send RETR for \"a\\x00b\""},
  };
  Start(ScriptServer::Script());
  for (const auto& [name, err] : cases) {
    SCOPED_TRACE(testing::PrintToString(name));
    MemoryFile file;
    base::Status st = conn_->Download(name, file);
    EXPECT_EQ(st.text().rfind(err, 0), 0u) << st.text();
  }
  EXPECT_TRUE(server_->Commands().empty());
  ExpectInStep();
}

// A failed download is returned with the server's or the system's text, the
// file holds what arrived, and the conversation stays in step.
TEST_F(TransferTest, DownloadFailures) {
  struct Case {
    const char* name;
    std::map<std::string, ScriptServer::Handler> handlers;
    std::string err;  // the failure's text begins with this
    Strings sent;
    std::string arrived;
  };
  const std::string partial = Bytes(5000, 3);
  const Case cases[] = {
      {"550 on RETR", {}, "550 f: No such file or directory.", {"PASV", "RETR f"}, ""},
      {"cut off with 426",
       {{"RETR", Transfer(partial, "426 Connection closed; transfer aborted.")}},
       "426 Connection closed; transfer aborted.", {"PASV", "RETR f"}, partial},
      {"data connection reset", {{"RETR", Transfer("", "426 Reset", true)}}, "read: ",
       {"PASV", "RETR f"}, ""},
      {"PASV unparsable", {{"PASV", ScriptServer::Answer("227 nothing")}},
       "Cannot parse PASV response: nothing", {"PASV"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer::Script script;
    for (const auto& [verb, h] : c.handlers) script.handlers[verb] = h;
    Start(script);
    MemoryFile file;
    base::Status st = conn_->Download("f", file);
    EXPECT_FALSE(st.ok());
    EXPECT_FALSE(ftp::EndsConversation(st)) << st.text();
    EXPECT_EQ(st.text().rfind(c.err, 0), 0u) << st.text();
    EXPECT_EQ(file.bytes(), c.arrived);
    EXPECT_EQ(server_->Commands(), c.sent);
    ExpectInStep();
  }
}

// The file cannot take the bytes (a full disk): the download fails with the
// file's text, and the completion reply is still consumed, each time.
TEST_F(TransferTest, FileFailures) {
  ScriptServer::Script script;
  script.files = {{"big", Bytes(100000, 4)}};
  Start(script);
  for (int i = 0; i < 2; ++i) {
    MemoryFile file(64 * 1024);
    base::Status st = conn_->Download("big", file);
    EXPECT_EQ(st.text(), "write memory: No space left on device");
    EXPECT_EQ(file.bytes(), script.files[0].second.substr(0, 64 * 1024));
    ExpectInStep();
  }
}

// A control connection that ends, or a control or data connection that
// stalls, ends the conversation: the step fails with that failure (its code
// says which), and so does every later one, at once and without a word to
// the server (no QUIT either). A stalled download's completion reply is not
// waited for.
TEST_F(TransferTest, LostConversationFailsEveryLaterStepAtOnce) {
  constexpr auto kStall = std::chrono::milliseconds(200);
  const std::string kNoAnswer = "read: no answer for 200ms";
  // Holds a data connection open after `half` until the case is over.
  std::promise<void> released;
  std::shared_future<void> release;
  auto half_then_hold = [&release](std::string half) {
    return [&release, half](ScriptServer::Session& s, const std::string&) {
      s.Reply("150 Here it comes.");
      int calls = 0;
      s.SendDataFrom([&]() -> std::string_view {
        if (calls++ == 0) return half;
        release.wait_for(std::chrono::seconds(20));
        return {};
      });
    };
  };
  struct Case {
    const char* name;
    std::function<void(ScriptServer::Script&)> setup;
    std::string step;  // "connect", "list" or "download"
    std::string err;
    Strings sent;
  };
  const std::vector<Case> cases = {
      {"no greeting",
       [](ScriptServer::Script& s) { s.on_connect = [](ScriptServer::Session&) {}; },
       "connect", kNoAnswer, {}},
      {"no answer to PASV",
       [](ScriptServer::Script& s) {
         s.handlers["PASV"] = [](ScriptServer::Session&, const std::string&) {};
       },
       "list", kNoAnswer, {"PASV"}},
      {"closed after PASV",
       [](ScriptServer::Script& s) {
         s.handlers["PASV"] = [](ScriptServer::Session& c, const std::string&) { c.Close(); };
       },
       "list", "EOF", {"PASV"}},
      {"listing stops half-way",
       [&](ScriptServer::Script& s) { s.handlers["NLST"] = half_then_hold("a\r\nb"); },
       "list", kNoAnswer, {"PASV", "NLST"}},
      {"download stops half-way",
       [&](ScriptServer::Script& s) { s.handlers["RETR"] = half_then_hold("first half"); },
       "download", kNoAnswer, {"PASV", "NLST", "PASV", "RETR f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    released = std::promise<void>();
    release = released.get_future().share();
    ScriptServer::Script script;
    c.setup(script);
    conn_.reset();
    server_ = std::make_unique<ScriptServer>(script);
    conn_ = std::make_unique<ftp::Connection>(server_->address(), server_->port_text(),
                                              kStall);
    base::Status st = conn_->Connect();
    ftp::Listing files;
    if (c.step != "connect") {
      ASSERT_TRUE(st.ok()) << st.text();
      st = conn_->NameList(&files);
    }
    MemoryFile file;
    if (c.step == "download") {
      ASSERT_TRUE(st.ok()) << st.text();
      st = conn_->Download("f", file);
    }
    EXPECT_EQ(st.text(), c.err);
    EXPECT_TRUE(ftp::EndsConversation(st));
    EXPECT_EQ(st.IsStalled(), c.err == kNoAnswer);
    EXPECT_EQ(conn_->Type("I").text(), c.err);
    EXPECT_EQ(conn_->Download("g", file).text(), c.err);
    EXPECT_EQ(conn_->Quit().text(), c.err);
    EXPECT_EQ(server_->Commands(), c.sent);
    released.set_value();
    conn_.reset();
    server_.reset();  // its threads are done with `release`
  }
}

// Many connections at once, as a backup run of many robots makes them.
TEST_F(TransferTest, ConnectionsAtOnce) {
  ScriptServer::Script script;
  for (int i = 0; i < 5; ++i)
    script.files.emplace_back("f" + std::to_string(i), Bytes(20000 + i, i));
  ScriptServer server(script);
  std::vector<std::thread> tasks;
  std::atomic<int> good{0};
  for (int t = 0; t < 16; ++t) {
    tasks.emplace_back([&] {
      ftp::Connection conn(server.address(), server.port_text());
      if (!conn.Connect().ok()) return;
      ftp::Listing files;
      if (!conn.NameList(&files).ok() || files.size() != script.files.size()) return;
      if (!conn.Type("I").ok()) return;
      for (size_t i = 0; i < files.size(); ++i) {
        MemoryFile file;
        if (!conn.Download(std::string(files[i]), file).ok()) return;
        if (file.bytes() != script.files[i].second) return;
      }
      if (!conn.Quit().ok()) return;
      ++good;
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(good, 16);
  EXPECT_EQ(server.Connections(), 16);
}

}  // namespace
