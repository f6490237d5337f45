// The control conversation: Connect, Type and Quit.
#include <gtest/gtest.h>

#include <map>

#include "ftp/connection_test_peer.h"
#include "ftp/ftp.h"
#include "testing/run.h"
#include "testing/script_server.h"
#include "testing/sockets.h"
#include "testing/stream_capture.h"

namespace {

using testing_util::ScriptServer;
using testing_util::Stream;
using testing_util::StreamCapture;

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ftp::Init().ok()); }
};


TEST_F(ConnectionTest, AConversationLogsNothing) {
  ScriptServer server{ScriptServer::Script()};
  StreamCapture err(Stream::kError);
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
    for (const auto& [verb, line] : c.answers) script.handlers[verb] = ScriptServer::Answer(line);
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
    EXPECT_EQ(ftp::EndsConversation(st), c.lost);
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

}  // namespace
