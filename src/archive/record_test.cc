// The run record's form: written and read back, names that are not UTF-8,
// its head read alone, content that is no record, and the bounds that keep
// a hostile one from taking the reader's memory.
#include "archive/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace archive {
namespace {

store::Sha256Digest D(unsigned char byte) {
  store::Sha256Digest d;
  d.fill(byte);
  return d;
}

RunRecord Sample() {
  RunRecord r;
  r.tool = "Vornatch 1.0.0";
  r.kind = "all";
  r.run = 17;
  r.started = "2026-12-15T02:30:00+01:00";
  r.ended = "2026-12-15T02:31:05+01:00";
  r.state = RunState::kFailures;
  r.robots = {
      {"R1", "192.0.2.10", RobotState::kComplete, {}, {"-x.tp", "-\xfe"}, {}, {{"a.tp", 12, D(0xaa)}}},
      {"cell/R\xC3\xB6", "h2", RobotState::kFailed, {"550 b.tp: No such file.", "EOF"}, {},
       {"trailing."}, {{"x\xff.tp", 0, D(0xbb)}, {"<&>\x1b", 3, D(0xcc)}}},
      {"", "h3", RobotState::kUnfinished, {}, {}, {}, {}},
  };
  return r;
}

void ExpectSameHead(const RunRecord& got, const RunRecord& want) {
  EXPECT_EQ(got.tool, want.tool);
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.run, want.run);
  EXPECT_EQ(got.started, want.started);
  EXPECT_EQ(got.ended, want.ended);
  EXPECT_EQ(got.state, want.state);
}

TEST(RecordTest, WrittenAndReadBack) {
  const RunRecord want = Sample();
  const std::string text = EncodeRecord(want);
  // A name that is not UTF-8 goes with its bytes in hex; the text is UTF-8.
  EXPECT_NE(text.find("\"Name\": \"x\\ufffd.tp\", \"NameHex\": \"78ff2e7470\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  \"Run\": 17,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Skipped\": [\n        {\"Name\": \"-x.tp\"},\n"), std::string::npos)
      << text;
  RunRecord got;
  base::Status st = ParseRecord(text, &got);
  ASSERT_TRUE(st.ok()) << st.text();
  ExpectSameHead(got, want);
  EXPECT_EQ(got.robots, want.robots);
}

TEST(RecordTest, ARunUnderWayHasNoEndAndAnEarlierOneNoNumber) {
  RunRecord r = Sample();
  r.ended.clear();
  r.run = 0;
  r.state = RunState::kRunning;
  const std::string text = EncodeRecord(r);
  EXPECT_NE(text.find("\"Ended\": null,"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"Run\""), std::string::npos) << text;
  RunRecord got;
  ASSERT_TRUE(ParseRecord(text, &got).ok());
  ExpectSameHead(got, r);
}

TEST(RecordTest, WhatIsNoRecord) {
  const std::string file = R"({"Name": "a", "Size": 1, "SHA256": ")" + std::string(64, 'a') + "\"}";
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  for (const std::string& text : std::vector<std::string>{
           "", "[]", "\"x\"", R"({"Robots": []})",  // no State
           R"({"State": "running")", R"({"State": "done", "Robots": []})",
           R"({"State": 1, "Robots": []})", R"({"State": "running", "Robots": {}})",
           R"({"State": "running", "Run": 0})", R"({"State": "running", "Run": -1})",
           R"({"State": "running", "Run": 4611686018427387905})",
           R"({"State": "running", "Run": "1"})",
           R"({"State": "running", "Robots": [{"State": "ok"}]})",
           R"({"State": "running", "Robots": [{"Name": 1}]})",
           R"({"State": "running", "Robots": [{"Name": "a", "NameHex": "zz"}]})",
           R"({"State": "running", "Robots": [{"Files": [{"Size": "1"}]}]})",
           R"({"State": "running", "Robots": [{"Files": [{"Name": "a", "Size": 1}]}]})",
           R"({"State": "running", "Robots": [{"Files": [{"SHA256": "abc"}]}]})",
           R"({"State": "running", "Robots": [{"Skipped": ["-a"]}]})",
           R"({"State": "running", "X": )" + deep + "}",
       }) {
    RunRecord got;
    EXPECT_FALSE(ParseRecord(text, &got).ok()) << text;
  }
  // Unknown keys are passed over, missing ones left empty.
  RunRecord got;
  ASSERT_TRUE(ParseRecord(R"({"New": {"x": [1, {"y": null}]}, "State": "complete",
                              "Robots": [{"Name": "R", "Files": [)" + file + "]}]}",
                          &got)
                  .ok());
  ASSERT_EQ(got.robots.size(), 1u);
  EXPECT_EQ(got.robots[0].name, "R");
  EXPECT_EQ(got.robots[0].state, RobotState::kUnfinished);
  EXPECT_EQ(got.run, 0u);
  EXPECT_EQ(got.state, RunState::kComplete);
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
  size_t read() const { return pos_; }

 private:
  std::string content_;
  size_t piece_, pos_ = 0;
};

// Read from a file as it goes, robot by robot: the same robots as the whole
// text gives, handed over in order and not kept.
TEST(RecordTest, ReadFromAFileRobotByRobot) {
  const RunRecord want = Sample();
  for (size_t piece : {1, 7, 1 << 20}) {
    PieceFile file(EncodeRecord(want), piece);
    RunRecord got;
    std::vector<RecordRobot> robots;
    base::Status st =
        ReadRecord(file, &got, [&](const RecordRobot& r) { robots.push_back(r); });
    ASSERT_TRUE(st.ok()) << st.text();
    ExpectSameHead(got, want);
    EXPECT_TRUE(got.robots.empty());
    // One robot's entries are read into again for the next: nothing of the
    // one before stays.
    EXPECT_EQ(robots, want.robots);
  }
  // Without `each`, the robots are kept.
  PieceFile file(EncodeRecord(want), 3);
  RunRecord got;
  ASSERT_TRUE(ReadRecord(file, &got).ok());
  EXPECT_EQ(got.robots, want.robots);

  // A record cut short fails, after handing over the robots before the cut.
  const std::string text = EncodeRecord(want);
  PieceFile cut(text.substr(0, text.find("\"h3\"")), 5);
  int handed = 0;
  EXPECT_FALSE(ReadRecord(cut, &got, [&](const RecordRobot&) { ++handed; }).ok());
  EXPECT_EQ(handed, 2);
}

// The head alone is read no further than the robots, whatever follows; a
// record whose State comes after its robots is read to its end for it.
TEST(RecordTest, TheHeadAlone) {
  RunRecord want = Sample();
  const std::string text = EncodeRecord(want);
  const std::string cut = text.substr(0, text.find("\"Robots\"") + 12) + std::string(1 << 20, '#');
  PieceFile file(cut, 1 << 20);
  RunRecord head;
  ASSERT_TRUE(ReadRecordHead(file, &head).ok());
  ExpectSameHead(head, want);
  EXPECT_TRUE(head.robots.empty());
  EXPECT_LT(file.read(), size_t{64} << 10);

  PieceFile late(R"({"Run": 3, "Robots": [{"Name": "R", "State": "complete"}], "State": "running"})", 4);
  ASSERT_TRUE(ReadRecordHead(late, &head).ok());
  EXPECT_EQ(head.run, 3u);
  EXPECT_EQ(head.state, RunState::kRunning);
  EXPECT_TRUE(head.robots.empty());
  PieceFile none(R"({"Run": 3, "Robots": []})", 4);
  EXPECT_FALSE(ReadRecordHead(none, &head).ok());
}

// Failure texts past what a robot keeps are counted, not kept; nesting past
// the bound fails at once, not at the end of the input.
TEST(RecordTest, BoundsOnWhatIsHeld) {
  const std::string text(9 << 20, 'f');
  RunRecord got;
  ASSERT_TRUE(ParseRecord(R"({"State": "failures", "Robots": [{"Failures": [")" + text +
                              "\", \"" + text + "\", \"x\"]}]}",
                          &got)
                  .ok());
  ASSERT_EQ(got.robots.size(), 1u);
  EXPECT_EQ(got.robots[0].failures, (std::vector<std::string>{text, "", ""}));

  PieceFile deep("{\"State\": \"running\", \"X\": " + std::string(50 << 20, '['), 64 << 10);
  base::Status st = ReadRecord(deep, &got);
  EXPECT_EQ(st.text(), "not a run record: nested too deeply");
  EXPECT_LT(deep.read(), size_t{1} << 20);
}

TEST(RecordTest, TimesCarryTheirOffset) {
  int64_t at = 0;
  ASSERT_TRUE(ParseRecordTime("2026-12-15T02:30:00+01:00", &at));
  EXPECT_EQ(at, 1797298200);
  ASSERT_TRUE(ParseRecordTime("2026-12-14T22:00:00-03:30", &at));
  EXPECT_EQ(at, 1797298200);
  // The hour that repeats when clocks go back, once in each offset.
  int64_t summer = 0, winter = 0;
  ASSERT_TRUE(ParseRecordTime("2026-10-25T02:30:00+02:00", &summer));
  ASSERT_TRUE(ParseRecordTime("2026-10-25T02:30:00+01:00", &winter));
  EXPECT_EQ(winter - summer, 3600);
  for (const char* bad : {"", "2026-12-15T02:30:00", "2026-12-15 02:30:00+01:00",
                          "2026-13-15T02:30:00+01:00", "2026-12-15T02:30:00+0100"})
    EXPECT_FALSE(ParseRecordTime(bad, &at)) << bad;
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
}  // namespace archive
