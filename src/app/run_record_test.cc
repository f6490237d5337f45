// The run record's form: written and read back, names that are not UTF-8,
// and content that is no record.
#include "app/run_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace app {
namespace {

// Three robots: one with a plain file; one with two failures whose files include a name with byte
// 0xFF (not UTF-8) and one with a control byte; one with an empty name and empty lists.
RunRecord Sample() {
  RunRecord r;
  r.tool = "Vornatch 1.0.0";
  r.kind = "all";
  r.started = "2026-12-15T02:30:00+01:00";
  r.ended = "2026-12-15T02:31:05+01:00";
  r.state = "failures";
  r.robots = {
      {"R1", "192.0.2.10", "complete", {}, {{"a.tp", 12, std::string(64, 'a')}}},
      {"cell/R\xC3\xB6", "h2", "failed", {"550 b.tp: No such file.", "EOF"},
       {{"x\xff.tp", 0, std::string(64, 'b')}, {"<&>\x1b", 3, std::string(64, 'c')}}},
      {"", "h3", "unfinished", {}, {}},
  };
  return r;
}

// Files are compared as whole entries, so name, size and digest must all survive the round trip.
TEST(RunRecordTest, WrittenAndReadBack) {
  const RunRecord want = Sample();
  const std::string text = EncodeRecord(want);
  // A name that is not UTF-8 goes with its bytes in hex; the text is UTF-8.
  EXPECT_NE(text.find("\"Name\": \"x\\ufffd.tp\", \"NameHex\": \"78ff2e7470\""),
            std::string::npos)
      << text;
  RunRecord got;
  base::Status st = ParseRecord(text, &got);
  ASSERT_TRUE(st.ok()) << st.text();
  EXPECT_EQ(got.tool, want.tool);
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.started, want.started);
  EXPECT_EQ(got.ended, want.ended);
  EXPECT_EQ(got.state, want.state);
  ASSERT_EQ(got.robots.size(), want.robots.size());
  for (size_t i = 0; i < want.robots.size(); ++i) {
    EXPECT_EQ(got.robots[i].name, want.robots[i].name);
    EXPECT_EQ(got.robots[i].host, want.robots[i].host);
    EXPECT_EQ(got.robots[i].state, want.robots[i].state);
    EXPECT_EQ(got.robots[i].failures, want.robots[i].failures);
    EXPECT_EQ(got.robots[i].files, want.robots[i].files);
  }
}

// A record with no end time is written with "Ended" as null and reads back as an empty text.
TEST(RunRecordTest, ARunUnderWayHasNoEnd) {
  RunRecord r = Sample();
  r.ended.clear();
  r.state = "running";
  const std::string text = EncodeRecord(r);
  EXPECT_NE(text.find("\"Ended\": null,"), std::string::npos) << text;
  RunRecord got;
  ASSERT_TRUE(ParseRecord(text, &got).ok());
  EXPECT_EQ(got.ended, "");
}

TEST(RunRecordTest, WhatIsNoRecord) {
  // Each of these fails: empty text, a top value that is not an object, "Robots" not a list,
  // "Size" given as a string, "Name" given as a number, "NameHex" that is not hex, and an object
  // left open.
  for (const char* text :
       {"", "[]", "\"x\"", "{\"Robots\": {}}", "{\"Robots\": [{\"Files\": [{\"Size\": \"1\"}]}]}",
        "{\"Robots\": [{\"Name\": 1}]}", "{\"Robots\": [{\"Name\": \"a\", \"NameHex\": \"zz\"}]}",
        "{\"State\": \"running\""}) {
    RunRecord got;
    EXPECT_FALSE(ParseRecord(text, &got).ok()) << text;
  }
  // Unknown keys are passed over, missing ones left empty.
  RunRecord got;
  // The unknown key's nested value is passed over whole, and "State", never given, stays empty.
  ASSERT_TRUE(ParseRecord(R"({"New": {"x": [1, {"y": null}]}, "Robots": [{"Name": "R"}]})", &got)
                  .ok());
  ASSERT_EQ(got.robots.size(), 1u);
  EXPECT_EQ(got.robots[0].name, "R");
  EXPECT_EQ(got.state, "");
}

// Shows the same instant in three zones set through POSIX TZ strings. The negative half-hour zone
// checks both the sign and the minutes of the offset.
TEST(RunRecordTest, TimesCarryTheirOffset) {
#ifdef _WIN32
  GTEST_SKIP() << "time zones set through TZ as POSIX writes them";
#else
  // Central European Time: one hour ahead of UTC in December.
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  EXPECT_EQ(RecordTime(1797298200), "2026-12-15T02:30:00+01:00");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(RecordTime(1797298200), "2026-12-15T01:30:00+00:00");
  ::setenv("TZ", "NST+3:30", 1);
  ::tzset();
  EXPECT_EQ(RecordTime(1797298200), "2026-12-14T22:00:00-03:30");
  ::unsetenv("TZ");
  ::tzset();
#endif
}

}  // namespace
}  // namespace app
