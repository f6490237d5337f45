// The Destination's status files, from histories on a disk in memory: what
// each kind's newest run and each robot's newest good copy are, whatever
// came between, and how the files are written.
#include "archive/status_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/names.h"
#include "base/path.h"
#include "testing/fake_env.h"

namespace archive {
namespace {

using testing_util::FakeEnv;
using Op = FakeEnv::Op;

// 2026-12-15 and 16, 02:30 in Berlin's winter time.
constexpr char kDay1[] = "2026-12-15T02:30:00+01:00";
constexpr char kDay1End[] = "2026-12-15T02:31:40+01:00";  // 1797298300
constexpr char kDay2[] = "2026-12-16T02:30:00+01:00";
constexpr char kDay2End[] = "2026-12-16T02:31:40+01:00";  // 1797384700
constexpr std::time_t kNow = 1797384700 + 60;

RecordRobot Robot(const std::string& name, RobotState state,
                  std::vector<std::string> unstorable = {}) {
  RecordRobot r;
  r.name = name;
  r.host = "127.0.0.2";
  r.state = state;
  r.unstorable = unstorable;
  r.failures = unstorable;
  return r;
}

class StatusTest : public ::testing::Test {
 protected:
  void Add(const std::string& folder, uint64_t number, RunState state, const char* started,
           const char* ended, std::vector<RecordRobot> robots) {
    RunRecord r;
    r.tool = "Vornatch 1.0.0";
    r.kind = folder.substr(folder.find('_') + 1);
    r.run = number;
    r.started = started;
    r.ended = ended;
    r.state = state;
    r.robots = std::move(robots);
    env_.AddFile("b/" + folder + "/vornatch-run.json", EncodeRecord(r));
  }
  std::vector<KindStatus> Find(const std::vector<std::string_view>& robots) {
    std::vector<KindStatus> status;
    base::Status st = FindStatus(archive_, {"all", "tp", "log"}, robots, &status);
    EXPECT_TRUE(st.ok()) << st.text();
    return status;
  }

  FakeEnv env_;
  Archive archive_{env_, "b"};
};

// Each robot's newest good copy is found however far back it is, past a
// run with failures, one whose record is damaged, and one that was killed;
// a name this platform refused still leaves the copy good. Only kinds with
// runs appear, in the kinds' order; a robot the newest run does not hold
// has no state there.
TEST_F(StatusTest, NewestRunAndEachRobotsNewestGoodCopy) {
  Add("2026-12-14T02-30-00_tp", 1, RunState::kComplete, kDay1, kDay1End,
      {Robot("R1", RobotState::kComplete), Robot("R2", RobotState::kComplete)});
  Add("2026-12-15T02-30-00_tp", 2, RunState::kFailures, kDay1, kDay1End,
      {Robot("R1", RobotState::kFailed, {"aux."}), Robot("R2", RobotState::kFailed)});
  env_.AddFile("b/2026-12-15T03-30-00_tp/vornatch-run.json", "{\"Robots\": [");
  Add("2026-12-16T02-30-00_tp", 4, RunState::kRunning, kDay2, "",  // killed: nobody's lock
      {Robot("R1", RobotState::kComplete), Robot("R2", RobotState::kUnfinished)});
  Add("2026-12-16T02-30-00_all", 5, RunState::kComplete, kDay2, kDay2End,
      {Robot("R1", RobotState::kComplete)});

  std::vector<KindStatus> status = Find({"R1", "R2", "R3"});
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].kind, "all");
  EXPECT_EQ(status[0].last_all_good_ended, kDay2End);
  const KindStatus& tp = status[1];
  EXPECT_EQ(tp.newest.folder, "2026-12-16T02-30-00_tp");
  EXPECT_TRUE(tp.newest.killed);
  EXPECT_EQ(tp.robots[0].state, RobotState::kComplete);
  EXPECT_EQ(tp.robots[1].state, RobotState::kUnfinished);
  EXPECT_FALSE(tp.robots[2].state);
  EXPECT_EQ(tp.robots[0].good_folder, "2026-12-15T02-30-00_tp");
  EXPECT_EQ(tp.robots[1].good_folder, "2026-12-14T02-30-00_tp");
  EXPECT_EQ(tp.robots[2].good_folder, "");
  EXPECT_EQ(tp.last_ended, kDay1End);
  EXPECT_EQ(tp.last_all_good_ended, kDay1End);  // run 1's: run 2's R2 failed

  const std::string tool = "Vornatch 1.0.0";
  EXPECT_EQ(EncodeStatus(status, {"R1", "R2", "R3"}, tool, kNow),
            "{\n"
            "  \"Tool\": \"Vornatch 1.0.0\",\n"
            "  \"Written\": \"" + RecordTime(kNow) + "\",\n"
            "  \"Kinds\": {\n"
            "    \"all\": {\n"
            "      \"Folder\": \"2026-12-16T02-30-00_all\",\n"
            "      \"Run\": 5,\n"
            "      \"State\": \"complete\",\n"
            "      \"Started\": \"2026-12-16T02:30:00+01:00\",\n"
            "      \"Ended\": \"2026-12-16T02:31:40+01:00\",\n"
            "      \"Robots\": [\n"
            "        {\"Name\": \"R1\", \"State\": \"complete\", \"LastGood\": "
            "{\"Folder\": \"2026-12-16T02-30-00_all\", \"Ended\": \"2026-12-16T02:31:40+01:00\", "
            "\"EndedSeconds\": 1797384700}},\n"
            "        {\"Name\": \"R2\", \"State\": null, \"LastGood\": null},\n"
            "        {\"Name\": \"R3\", \"State\": null, \"LastGood\": null}\n"
            "      ]\n"
            "    },\n"
            "    \"tp\": {\n"
            "      \"Folder\": \"2026-12-16T02-30-00_tp\",\n"
            "      \"Run\": 4,\n"
            "      \"State\": \"killed\",\n"
            "      \"Started\": \"2026-12-16T02:30:00+01:00\",\n"
            "      \"Ended\": null,\n"
            "      \"Robots\": [\n"
            "        {\"Name\": \"R1\", \"State\": \"complete\", \"LastGood\": "
            "{\"Folder\": \"2026-12-15T02-30-00_tp\", \"Ended\": \"2026-12-15T02:31:40+01:00\", "
            "\"EndedSeconds\": 1797298300}},\n"
            "        {\"Name\": \"R2\", \"State\": \"unfinished\", \"LastGood\": "
            "{\"Folder\": \"2026-12-14T02-30-00_tp\", \"Ended\": \"2026-12-15T02:31:40+01:00\", "
            "\"EndedSeconds\": 1797298300}},\n"
            "        {\"Name\": \"R3\", \"State\": null, \"LastGood\": null}\n"
            "      ]\n"
            "    }\n"
            "  }\n"
            "}\n");
  // R1's copy of kind tp ended more than a day before now; R2's too, R3 has
  // none. Of kind all only R1 has a fresh one.
  EXPECT_EQ(EncodeMetrics(status, kNow),
            "# HELP vornatch_last_backup_timestamp_seconds When the newest backup run of the "
            "kind that ended did, in seconds since 1970 UTC (0: none ended).\n"
            "# TYPE vornatch_last_backup_timestamp_seconds gauge\n"
            "vornatch_last_backup_timestamp_seconds{kind=\"all\"} 1797384700\n"
            "vornatch_last_backup_timestamp_seconds{kind=\"tp\"} 1797298300\n"
            "# HELP vornatch_last_backup_success_timestamp_seconds When the newest backup run "
            "of the kind in which every robot's copy is good ended, in seconds since 1970 UTC "
            "(0: none).\n"
            "# TYPE vornatch_last_backup_success_timestamp_seconds gauge\n"
            "vornatch_last_backup_success_timestamp_seconds{kind=\"all\"} 1797384700\n"
            "vornatch_last_backup_success_timestamp_seconds{kind=\"tp\"} 1797298300\n"
            "# HELP vornatch_robots_without_recent_good_backup Robots of the project whose "
            "newest good copy of the kind ended more than a day before this file was written, "
            "or that have none.\n"
            "# TYPE vornatch_robots_without_recent_good_backup gauge\n"
            "vornatch_robots_without_recent_good_backup{kind=\"all\"} 2\n"
            "vornatch_robots_without_recent_good_backup{kind=\"tp\"} 3\n");
}

// A newest record that cannot be read says nothing of its run or robots,
// and no copy in it is good; a Name that is not UTF-8 is written as the
// record writes it.
TEST_F(StatusTest, ANewestRecordThatCannotBeRead) {
  Add("2026-12-14T02-30-00_tp", 1, RunState::kComplete, kDay1, kDay1End,
      {Robot("R\xff", RobotState::kComplete)});
  env_.AddFile("b/2026-12-15T02-30-00_tp/vornatch-run.json", "[]");
  std::vector<KindStatus> status = Find({"R\xff"});
  ASSERT_EQ(status.size(), 1u);
  const std::string json = EncodeStatus(status, {"R\xff"}, "Vornatch 1.0.0", kNow);
  EXPECT_NE(json.find("      \"Folder\": \"2026-12-15T02-30-00_tp\",\n"
                      "      \"Run\": null,\n"
                      "      \"State\": null,\n"
                      "      \"Started\": null,\n"
                      "      \"Ended\": null,\n"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"Name\": \"R\\ufffd\", \"NameHex\": \"52ff\", \"State\": null, "
                      "\"LastGood\": {\"Folder\": \"2026-12-14T02-30-00_tp\""),
            std::string::npos)
      << json;
}

// Both files are written whole (one file each, no temporary left), the
// leftovers of a writer that ended mid-way go, and a failure names what
// failed and leaves the old file as it was.
TEST_F(StatusTest, WritingTheFiles) {
  Add("2026-12-14T02-30-00_tp", 1, RunState::kComplete, kDay1, kDay1End,
      {Robot("R1", RobotState::kComplete)});
  env_.AddFile("b/.vornatch-status.json.17-0.tmp", "{");
  env_.AddFile("b/.vornatch.json.17-0.tmp", "not ours");
  ASSERT_TRUE(WriteStatusFiles(env_, "b", {"tp"}, {"R1"}, "Vornatch 1.0.0", kNow).ok());
  std::map<std::string, std::string> files = env_.Files();
  EXPECT_EQ(files.count("b/.vornatch-status.json.17-0.tmp"), 0u);
  EXPECT_EQ(files.count("b/.vornatch.json.17-0.tmp"), 1u);
  EXPECT_EQ(files.at("b/vornatch-status.json").substr(0, 29), "{\n  \"Tool\": \"Vornatch 1.0.0\",");
  EXPECT_EQ(files.at("b/vornatch.prom").back(), '\n');
  const std::string old = files.at("b/vornatch.prom");

  env_.Fail(Op::kAppend, base::Status::Error("No space left on device"), "vornatch.prom");
  base::Status st = WriteStatusFiles(env_, "b", {"tp"}, {"R1"}, "Vornatch 1.0.0", kNow + 5);
  EXPECT_EQ(st.text(), "write " + base::JoinPath("b", ".vornatch.prom.4242-0.tmp") +
                           ": No space left on device");
  files = env_.Files();
  EXPECT_EQ(files.at("b/vornatch.prom"), old);
  for (const auto& [path, content] : files)
    EXPECT_TRUE(path.find(".tmp") == path.npos || path == "b/.vornatch.json.17-0.tmp") << path;
}

}  // namespace
}  // namespace archive
