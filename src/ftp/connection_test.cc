// The control conversation: Connect, Type, Quit and the debug lines.
#include <gtest/gtest.h>

#include <map>

#include "ftp/connection_test_peer.h"
#include "testing/log_lines.h"
#include "testing/run.h"
#include "testing/script_server.h"
#include "testing/sockets.h"
#include "testing/stderr_capture.h"

namespace {

using testing_util::ScriptServer;
using testing_util::StderrCapture;

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ftp::Init().ok()); }
};

ScriptServer::Handler Answer(std::string line) {
  return [line](ScriptServer::Session& s, const std::string&) { s.Reply(line); };
}

TEST_F(ConnectionTest, ConversationWithoutDebugLogsNothing) {
  ScriptServer server{ScriptServer::Script()};
  StderrCapture err;
  ftp::Connection conn(server.address(), server.port_text());
  ASSERT_TRUE(conn.Connect().ok());
  ASSERT_TRUE(conn.Type("I").ok());
  ASSERT_TRUE(conn.Quit().ok());
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"TYPE I", "QUIT"}));
  EXPECT_EQ(err.Text(), "");
}

TEST_F(ConnectionTest, GreetingWithoutLineEndThenClose) {
  ScriptServer::Script script;
  script.greeting = "220 hi";
  script.close_after_greeting = true;
  ScriptServer server(script);
  ftp::Connection conn(server.address(), server.port_text());
  ASSERT_TRUE(conn.Connect().ok());  // returns: the greeting was accepted
  SUCCEED();
}

// Every failure of Connect, Type and Quit is returned with its text, and the
// steps before it succeed.
TEST_F(ConnectionTest, FailuresAreReturned) {
  struct Case {
    const char* name;
    std::string greeting;
    bool close_after_greeting;
    std::map<std::string, std::string> answers;  // verb -> reply line
    std::string step;                            // "connect", "type" or "quit"
    std::string err;
    bool lost = false;  // the conversation cannot go on
  };
  const Case cases[] = {
      {"closed at once", "", true, {}, "connect", "EOF", true},
      {"short greeting", "220\r\n", false, {}, "connect", "short response: 220"},
      {"bad code", "099 x\r\n", false, {}, "connect", "invalid response code: 099 x"},
      {"greeting not 2xx", "331 need password\r\n", false, {}, "connect",
       "331 need password"},
      {"TYPE refused", "220 ok\r\n", false, {{"TYPE", "504 no such type"}}, "type",
       "504 no such type"},
      {"QUIT refused", "220 ok\r\n", false, {{"QUIT", "500 stay"}}, "quit", "500 stay"},
      {"QUIT multi-line mismatch", "220 ok\r\n", false,
       {{"QUIT", "421-going\r\n421 away"}}, "quit", "421 going"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer::Script script;
    script.greeting = c.greeting;
    script.close_after_greeting = c.close_after_greeting;
    for (const auto& [verb, line] : c.answers) script.handlers[verb] = Answer(line);
    ScriptServer server(script);
    ftp::Connection conn(server.address(), server.port_text());
    base::Status st = conn.Connect();
    if (c.step != "connect") {
      ASSERT_TRUE(st.ok()) << st.text();
      st = conn.Type("I");
    }
    if (c.step == "quit") {
      ASSERT_TRUE(st.ok()) << st.text();
      st = conn.Quit();
    }
    EXPECT_EQ(st.text(), c.err);
    EXPECT_EQ(conn.lost(), c.lost);
  }
}

TEST_F(ConnectionTest, RefusedConnection) {
  testing_util::RefusingPort refusing;
  ftp::Connection conn("127.0.0.1", refusing.port_text());
  EXPECT_EQ(conn.Connect().text(),
            "dial 127.0.0.1:" + refusing.port_text() + ": Connection refused");
  // Nothing to talk to: later steps fail without reaching a server.
  EXPECT_FALSE(conn.Quit().ok());
}

TEST_F(ConnectionTest, DebugLines) {
  ScriptServer::Script script;
  script.greeting = "220-Welcome\r\n220 Ready\r\n";
  script.files = {{"a", "x"}, {"b", "yz"}};
  ScriptServer server(script);
  testing_util::TempDir dir;
  StderrCapture err;
  ftp::Connection conn(server.address(), server.port_text());
  conn.Debug = true;
  ASSERT_TRUE(conn.Connect().ok());
  ftp::Listing files;
  ASSERT_TRUE(conn.NameList(&files).ok());
  ASSERT_TRUE(conn.Type("I").ok());
  ASSERT_TRUE(conn.Download("b", dir.path().string()).ok());
  ASSERT_TRUE(conn.Quit().ok());
  ftp::ConnectionTestPeer steps(&conn);
  steps.debug("values", 1, "two", 3.5);
  steps.debugf("%s=%d", "n", 7);

  std::string text = err.Text();
  std::vector<std::string> lines = testing_util::LogEntries(text);
  ASSERT_EQ(lines.size(), 14u) << text;
  for (int i : {2, 9}) {  // the PASV replies name a fresh port each time
    EXPECT_EQ(lines[i].rfind("code: 227, msg: Entering Passive Mode (127,0,0,1,", 0), 0u);
    lines[i] = "PASV";
  }
  const std::vector<std::string> want = {
      "Connecting to 127.0.0.1:" + server.port_text(),
      "code: 220, msg: Welcome\nReady",
      "PASV",
      "code: 150, msg: Here comes the directory listing.",
      "Getting list of files...",
      "Received list of 2 files",
      "Waiting for response from main connection...",
      "code: 226, msg: Directory send OK.",
      "code: 200, msg: OK",
      "PASV",
      "code: 226, msg: Transfer complete.",
      "code: 221, msg: Goodbye.",
      "values 1 two 3.5",
      "n=7",
  };
  EXPECT_EQ(lines, want);
}

}  // namespace
