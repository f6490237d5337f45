// Which earlier copy a new run's unchanged files are stored as, from run
// records on a disk in memory: each robot's newest good copy, wherever it
// is, and none from a record that cannot be read.
#include "app/earlier_copies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/path.h"
#include "testing/fake_env.h"

namespace app {
namespace {

using testing_util::FakeEnv;

store::Sha256Digest D(char c) {
  store::Sha256Digest d;
  d.fill(static_cast<unsigned char>(c));
  return d;
}

class EarlierCopiesTest : public ::testing::Test {
 protected:
  // Run `n` of kind tp, its robots complete or failed, each listing a.tp
  // with the digest `digest`.
  void Add(int n, const std::vector<std::pair<std::string, bool>>& robots, char digest,
           bool damaged = false) {
    archive::RunRecord r;
    r.kind = "tp";
    r.run = static_cast<uint64_t>(n);
    r.state = archive::RunState::kFailures;
    for (const auto& [name, complete] : robots) {
      archive::RecordRobot robot;
      robot.name = name;
      robot.state = complete ? archive::RobotState::kComplete : archive::RobotState::kFailed;
      robot.files = {{"a.tp", 1, D(digest)}};
      r.robots.push_back(robot);
    }
    const std::string text = archive::EncodeRecord(r);
    env_.AddFile("b/2026-12-0" + std::to_string(n) + "T02-30-00_tp/vornatch-run.json",
                 damaged ? text.substr(0, text.size() / 2) : text);
  }
  EarlierCopies Find(const std::vector<Robot>& robots) {
    archive::Archive history(env_, "b");
    std::vector<archive::Run> runs;
    EXPECT_TRUE(history.Runs("tp", &runs).ok());
    EarlierCopies copies;
    copies.Find(env_, history, runs, robots);
    return copies;
  }

  FakeEnv env_;
};

TEST_F(EarlierCopiesTest, EachRobotsNewestGoodCopy) {
  Add(1, {{"R1", true}, {"R2", true}, {"R2", true}}, 'a');
  Add(2, {{"R1", true}, {"R2", false}, {"R2", true}}, 'b');
  Add(3, {{"R1", true}}, 'c', /*damaged=*/true);
  EarlierCopies copies = Find({{"R1", "h"}, {"R2", "h"}, {"R2", "h"}, {"R3", "h"}});
  store::RunFiles::Earlier e;
  struct Want {
    size_t robot;
    bool found;
    std::string run;
    char digest;
  } wants[] = {{0, true, "2026-12-02T02-30-00_tp", 'b'},
               {1, true, "2026-12-01T02-30-00_tp", 'a'},  // the first R2 failed in run 2
               {2, true, "2026-12-02T02-30-00_tp", 'b'},
               {3, false, "", 0}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.robot);
    ASSERT_EQ(copies.Of(w.robot, "a.tp", &e), w.found);
    if (!w.found) continue;
    EXPECT_EQ(e.path, base::JoinPath(base::JoinPath(base::JoinPath("b", w.run), w.robot ? "R2" : "R1"),
                                     "a.tp"));
    EXPECT_EQ(e.sha256, D(w.digest));
    EXPECT_EQ(e.size, 1u);
  }
  EXPECT_FALSE(copies.Of(0, "b.tp", &e));
}

}  // namespace
}  // namespace app
