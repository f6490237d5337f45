// The run record's form: written and read back, names that are not UTF-8,
// and content that is no record.
#include "app/run_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace app {
namespace {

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
  for (const char* text :
       {"", "[]", "\"x\"", "{\"Robots\": {}}", "{\"Robots\": [{\"Files\": [{\"Size\": \"1\"}]}]}",
        "{\"Robots\": [{\"Name\": 1}]}", "{\"Robots\": [{\"Name\": \"a\", \"NameHex\": \"zz\"}]}",
        "{\"State\": \"running\""}) {
    RunRecord got;
    EXPECT_FALSE(ParseRecord(text, &got).ok()) << text;
  }
  // Unknown keys are passed over, missing ones left empty.
  RunRecord got;
  ASSERT_TRUE(ParseRecord(R"({"New": {"x": [1, {"y": null}]}, "Robots": [{"Name": "R"}]})", &got)
                  .ok());
  ASSERT_EQ(got.robots.size(), 1u);
  EXPECT_EQ(got.robots[0].name, "R");
  EXPECT_EQ(got.state, "");
}

// A file in pieces of `piece` bytes.
class PieceFile final : public store::ReadableFile {
 public:
  PieceFile(std::string content, size_t piece) : content_(std::move(content)), piece_(piece) {}
  base::Status Read(char* buf, size_t cap, size_t* got) override {
    *got = std::min({cap, piece_, content_.size() - pos_});
    content_.copy(buf, *got, pos_);
    pos_ += *got;
    return {};
  }

 private:
  std::string content_;
  size_t piece_, pos_ = 0;
};

// Read from a file as it goes, robot by robot: the same robots as the whole
// text gives, handed over in order and not kept.
TEST(RunRecordTest, ReadFromAFileRobotByRobot) {
  const RunRecord want = Sample();
  for (size_t piece : {1, 7, 1 << 20}) {
    PieceFile file(EncodeRecord(want), piece);
    RunRecord got;
    std::vector<RecordRobot> robots;
    base::Status st =
        ReadRecord(file, &got, [&](const RecordRobot& r) { robots.push_back(r); });
    ASSERT_TRUE(st.ok()) << st.text();
    EXPECT_EQ(got.state, want.state);
    EXPECT_TRUE(got.robots.empty());
    ASSERT_EQ(robots.size(), want.robots.size());
    for (size_t i = 0; i < robots.size(); ++i) {
      EXPECT_EQ(robots[i].name, want.robots[i].name);
      EXPECT_EQ(robots[i].state, want.robots[i].state);
      EXPECT_EQ(robots[i].failures, want.robots[i].failures);
      // One robot's entries are read into again for the next: nothing of
      // the one before stays.
      EXPECT_EQ(robots[i].files, want.robots[i].files) << i;
    }
  }
  // Without `each`, the robots are kept.
  PieceFile file(EncodeRecord(want), 3);
  RunRecord got;
  ASSERT_TRUE(ReadRecord(file, &got).ok());
  ASSERT_EQ(got.robots.size(), want.robots.size());
  EXPECT_EQ(got.robots[1].files, want.robots[1].files);

  // A record cut short fails, after handing over the robots before the cut.
  const std::string text = EncodeRecord(want);
  PieceFile cut(text.substr(0, text.find("\"h3\"")), 5);
  int handed = 0;
  EXPECT_FALSE(ReadRecord(cut, &got, [&](const RecordRobot&) { ++handed; }).ok());
  EXPECT_EQ(handed, 2);
}

// What a reader of the record relies on, for every field: a file's missing
// key leaves it empty even where the entry before had it.
TEST(RunRecordTest, MissingFieldsOfAnEntryReadAfterAnother) {
  RunRecord got;
  ASSERT_TRUE(ParseRecord(R"({"Robots": [{"Name": "A", "State": "complete", "Failures": ["x"],
                              "Files": [{"Name": "a", "Size": 3, "SHA256": "ab"}, {"Size": 1}]},
                             {"Host": "h", "Files": [{"Size": 2}, {"Name": "b"}]},
                             {"Host": "h"}]})",
                          &got)
                  .ok());
  ASSERT_EQ(got.robots.size(), 3u);
  EXPECT_EQ(got.robots[0].files, (std::vector<RecordFile>{{"a", 3, "ab"}, {"", 1, ""}}));
  EXPECT_EQ(got.robots[1].name, "");
  EXPECT_EQ(got.robots[1].state, "");
  EXPECT_EQ(got.robots[1].failures, std::vector<std::string>{});
  EXPECT_EQ(got.robots[1].files, (std::vector<RecordFile>{{"", 2, ""}, {"b", 0, ""}}));
  EXPECT_EQ(got.robots[2].files, std::vector<RecordFile>{});
}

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
