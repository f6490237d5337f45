// Reading replies on the control connection, against a scripted server.
#include <gtest/gtest.h>

#include <atomic>

#include "ftp/connection_test_peer.h"
#include "ftp/ftp.h"
#include "testing/script_server.h"

namespace {

using testing_util::ScriptServer;

struct ReplyCase {
  const char* name;
  std::string raw;   // what the server sends as the reply
  int exp;
  int code;
  std::string msg;
  std::string err;   // empty: success
  std::string next = "next";  // message of the reply read after it
};

const std::vector<ReplyCase> kCases = {
    {"multi-line", "220-Welcome\r\n220 Ready\r\n", 2, 220, "Welcome\nReady", ""},
    {"foreign lines are text",
     "220-first\r\n  indented\r\n230 other code\r\n220-more\r\n220 end\r\n", 2, 220,
     "first\n  indented\n230 other code\nmore\nend", ""},
    {"foreign line loses trailing CRs", "220-a\r\nfoo\r\r\n220 b\r\n", 2, 220,
     "a\nfoo\nb", ""},
    {"three characters", "220\r\n", 2, 0, "", "short response: 220"},
    {"fourth neither space nor hyphen", "2200 Ready\r\n", 2, 0, "",
     "short response: 2200 Ready"},
    {"code below 100", "099 x\r\n", 2, 0, "", "invalid response code: 099 x"},
    {"letters", "abc x\r\n", 2, 0, "", "invalid response code: abc x"},
    {"bad first line reads no more", "099-x\r\n200 after\r\n", 2, 0, "",
     "invalid response code: 099-x", "after"},
    {"LF alone", "200 lf only\n", 2, 200, "lf only", ""},
    {"CR CR LF keeps one CR", "200 cr\r\r\n", 2, 200, "cr\r", ""},
    {"empty message", "200 \r\n", 200, 200, "", ""},
    {"exp first digit", "331 need password\r\n", 2, 331, "need password",
     "331 need password"},
    {"exp whole code", "250 done\r\n", 226, 250, "done", "250 done"},
    {"exp 1 takes 150", "150 go\r\n", 1, 150, "go", ""},
    {"exp 1 takes 125", "125 go\r\n", 1, 125, "go", ""},
    {"exp two digits", "227 pasv\r\n", 22, 227, "pasv", ""},
    {"exp two digits mismatch", "230 in\r\n", 22, 230, "in", "230 in"},
    {"exp 0 checks nothing", "999 odd\r\n", 0, 999, "odd", ""},
    {"exp 1000 checks nothing", "100 odd\r\n", 1000, 100, "odd", ""},
    {"exp negative checks nothing", "500 odd\r\n", -1, 500, "odd", ""},
    {"mismatch names the first line only", "550-No such file\r\n550 really\r\n", 1,
     550, "No such file\nreally", "550 No such file"},
};

class ReplyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ftp::Init().ok()); }
};

TEST_F(ReplyTest, ParsesAndChecksReplies) {
  ScriptServer::Script script;
  script.handlers["X"] = [](ScriptServer::Session& s, const std::string& line) {
    s.Send(kCases[std::stoul(line.substr(2))].raw);
  };
  script.handlers["NEXT"] = [](ScriptServer::Session& s, const std::string&) {
    s.Reply("200 next");
  };
  ScriptServer server(script);
  ftp::Connection conn(server.address(), server.port_text());
  ASSERT_TRUE(conn.Connect().ok());
  ftp::ConnectionTestPeer steps(&conn);
  for (size_t i = 0; i < kCases.size(); ++i) {
    const ReplyCase& c = kCases[i];
    SCOPED_TRACE(c.name);
    ftp::Reply r = steps.Cmd(c.exp, "X " + std::to_string(i));
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.msg, c.msg);
    EXPECT_EQ(r.err.ok(), c.err.empty());
    EXPECT_EQ(r.err.text(), c.err);
    // The next reply starts right after this one (or after its first line,
    // when that did not parse).
    ftp::Reply next = steps.Cmd(200, "NEXT");
    EXPECT_TRUE(next.err.ok()) << next.err.text();
    EXPECT_EQ(next.msg, c.next);
    if (c.next != "next") {
      EXPECT_EQ(steps.readReply(200).msg, "next");
    }
  }
}

// Replies cut off by the server closing the control connection.
TEST_F(ReplyTest, EndOfStream) {
  struct Case {
    const char* name;
    std::string raw;
    int code;
    std::string msg;
    std::string err;
  } cases[] = {
      {"last line without LF counts", "200 last", 200, "last", ""},
      {"and keeps its CR", "200 last\r", 200, "last\r", ""},
      {"nothing at all", "", 0, "", "EOF"},
      {"multi-line reply cut off", "220-a\r\n220-b\r\n", 0, "", "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer::Script script;
    script.handlers["X"] = [raw = c.raw](ScriptServer::Session& s, const std::string&) {
      s.Send(raw);
      s.Close();
    };
    ScriptServer server(script);
    ftp::Connection conn(server.address(), server.port_text());
    ASSERT_TRUE(conn.Connect().ok());
    ftp::Reply r = ftp::ConnectionTestPeer(&conn).Cmd(2, "X");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.msg, c.msg);
    EXPECT_EQ(r.err.text(), c.err);
    EXPECT_EQ(r.err.IsConnectionLost(), !c.err.empty());
  }
}

// Long lines are joined over many buffer fills, up to 1 MiB.
TEST_F(ReplyTest, LongLines) {
  const std::string big(1 << 20, 'x');
  ScriptServer::Script script;
  script.handlers["BIG"] = [&](ScriptServer::Session& s, const std::string&) {
    s.Reply("200-" + std::string(100000, 'a'));
    s.Reply("200 " + big.substr(5));  // with its CR, 1 MiB before the LF
  };
  script.handlers["HUGE"] = [&](ScriptServer::Session& s, const std::string&) {
    s.Reply("200 " + big);
  };
  ScriptServer server(script);
  ftp::Connection conn(server.address(), server.port_text());
  ASSERT_TRUE(conn.Connect().ok());
  ftp::ConnectionTestPeer steps(&conn);
  ftp::Reply r = steps.Cmd(200, "BIG");
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.msg, std::string(100000, 'a') + "\n" + big.substr(5));
  r = steps.Cmd(200, "HUGE");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.text().find("line too long"), std::string::npos) << r.err.text();
  EXPECT_TRUE(r.err.IsConnectionLost());
}

// The peer is gone: the conversation is lost, and nothing more is written
// or read.
TEST_F(ReplyTest, NothingAfterTheEnd) {
  ScriptServer::Script script;
  script.handlers["BYE"] = [](ScriptServer::Session& s, const std::string&) {
    s.Close();
  };
  ScriptServer server(script);
  ftp::Connection conn(server.address(), server.port_text());
  ASSERT_TRUE(conn.Connect().ok());
  ftp::ConnectionTestPeer steps(&conn);
  EXPECT_EQ(steps.Cmd(0, "BYE").err.text(), "EOF");
  ftp::Reply r = steps.Cmd(0, "NOOP");
  EXPECT_EQ(r.err.text(), "EOF");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(server.Commands(), std::vector<std::string>{"BYE"});
}

}  // namespace
