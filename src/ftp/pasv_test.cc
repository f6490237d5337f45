// The PASV reply: the scanner of its numbers and the target they give.
#include <gtest/gtest.h>

#include "ftp/pasv.h"

namespace {

struct PasvCase {
  std::string msg;
  std::string parse_err;  // empty: parses
  std::string host;
  int64_t port;
  bool dialable;          // passes the checks before a connection attempt
};

TEST(PasvTest, Replies) {
  const PasvCase cases[] = {
      {"Entering Passive Mode (192,168,1,10,195,80)", "", "192.168.1.10", 50000, true},
      {"=10,0,0,5,4,1", "", "10.0.0.5", 1025, true},
      {"1,2,3,4,5,6,7", "", "1.2.3.4", 1286, true},
      {"(1,2,3,4,5)", "Cannot parse PASV response: (1,2,3,4,5)", "", 0, false},
      {"", "Cannot parse PASV response: ", "", 0, false},
      {"1,2,3,4,5, 6", "Cannot parse PASV response: 1,2,3,4,5, 6", "", 0, false},
      {"1,2,3,4,5,\xef\xbc\x96", "Cannot parse PASV response: 1,2,3,4,5,\xef\xbc\x96",
       "", 0, false},  // a full-width six is no digit
      {"1,2,3,4,1,256", "", "1.2.3.4", 256, true},
      {"1,2,3,4,300,0", "", "1.2.3.4", 76800, false},
      {"(1,2,3,4,99999999999,0)", "reading number \"99999999999\": value out of range",
       "", 0, false},
      {"1,2,3,4,99999999999,88888888888",
       "reading number \"99999999999\": value out of range", "", 0, false},
      {"1,2,3,4,5,2147483648", "reading number \"2147483648\": value out of range",
       "", 0, false},
      {"1,2,3,4,00000000000001,0002", "", "1.2.3.4", 258, true},
      {"010,001,000,255,0,21", "", "010.001.000.255", 21, true},
      {"256,1,2,3,0,21", "", "256.1.2.3", 21, false},
      {"99999999999,1,2,3,0,21", "", "99999999999.1.2.3", 21, false},
      // Leftmost match, whole runs of digits.
      {"1,,2,3,4,5,6,7 8", "", "2.3.4.5", 6 * 256 + 7, true},
      {"12a3,4,5,6,7,8,9", "", "3.4.5.6", 7 * 256 + 8, true},
      {"227 1,2,3,4,5 then (9,8,7,6,0,80)", "", "9.8.7.6", 80, true},
      {"Entering Passive Mode\n(127,0,0,1,4,5)", "", "127.0.0.1", 1029, true},
  };
  for (const PasvCase& c : cases) {
    SCOPED_TRACE(c.msg);
    ftp::PassiveTarget t;
    base::Status st = ftp::ParsePassive(c.msg, &t);
    EXPECT_EQ(st.text(), c.parse_err);
    if (!st.ok()) continue;
    EXPECT_EQ(t.host, c.host);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(ftp::CheckPassiveTarget(t).ok(), c.dialable)
        << ftp::CheckPassiveTarget(t).text();
  }
}

TEST(PasvTest, WholeMatchAndGroups) {
  std::array<std::string_view, 7> m;
  ASSERT_TRUE(ftp::DigitGroupScanner(6).Find("x(01,2,3,4,56,789)y", &m));
  EXPECT_EQ(m[0], "01,2,3,4,56,789");
  EXPECT_EQ(std::vector<std::string_view>(m.begin() + 1, m.end()),
            (std::vector<std::string_view>{"01", "2", "3", "4", "56", "789"}));
}

}  // namespace
