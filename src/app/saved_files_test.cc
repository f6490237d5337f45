#include "app/saved_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/path.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class SavedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("saved-files-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A download of robot `robot` of `name`, holding `content`, put in place
  // through `saved`.
  base::Status Save(SavedFiles& saved, size_t robot, const std::string& name,
                    const std::string& content) {
    ftp::LocalFile f;
    if (base::Status st = f.CreateTemporary(folder_.string(), name); !st.ok()) return st;
    if (base::Status st = f.Write(content.data(), content.size()); !st.ok()) return st;
    return saved.Publish(robot, f);
  }

  std::string Content(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Whether this folder's file system takes names that differ in letter
  // case for one (Windows, and so wine; a case-folding Linux folder).
  bool FoldsCase() const {
    std::ofstream(folder_ / "probe");
    bool folds = fs::exists(folder_ / "PROBE");
    fs::remove(folder_ / "probe");
    return folds;
  }

  fs::path folder_;
};

// Robots 0 and 1 share the folder, as robots of one Name do; `run` stands
// for the run folder the messages name the robots' folders below.
TEST_F(SavedFilesTest, NeverReplacesAFileTheRunSavedForAnotherRobotOrName) {
  const std::vector<Robot> robots = {{"R", "192.0.2.1"}, {"R", "192.0.2.2"}};
  SavedFiles saved(robots, "run");
  const bool folds = FoldsCase();
  const std::string refused_a =
      "a.tp not saved: " + base::JoinPath(base::JoinPath("run", "R"), "a.tp") +
      " already holds the copy this run saved from R at 192.0.2.1";

  // A file from before the run (an earlier run of the same second).
  std::ofstream(folder_ / "old.tp") << "earlier run";
  EXPECT_TRUE(Save(saved, 1, "old.tp", "replaced").ok());

  ASSERT_TRUE(Save(saved, 0, "a.tp", "first").ok());
  base::Status st = Save(saved, 1, "a.tp", "other robot");
  EXPECT_EQ(st.text(), refused_a);
  // Listed twice by robot 0: its second copy replaces its first, and still
  // counts as robot 0's.
  EXPECT_TRUE(Save(saved, 0, "a.tp", "again").ok());
  EXPECT_EQ(Save(saved, 1, "a.tp", "other robot").text(), refused_a);

  ASSERT_TRUE(Save(saved, 0, "JOB1.TP", "upper").ok());
  st = Save(saved, 0, "JOB1.tp", "lower");
  if (folds) {
    EXPECT_EQ(st.text(), "JOB1.tp not saved: " +
                             base::JoinPath(base::JoinPath("run", "R"), "JOB1.TP") +
                             " already holds the copy this run saved from R at 192.0.2.1");
    EXPECT_EQ(Content("JOB1.TP"), "upper");
  } else {
    EXPECT_TRUE(st.ok()) << st.text();
    EXPECT_EQ(Content("JOB1.tp"), "lower");
  }

  EXPECT_EQ(Content("old.tp"), "replaced");
  EXPECT_EQ(Content("a.tp"), "again");
  EXPECT_EQ(Content("JOB1.TP"), "upper");
  // No temporary file stays behind.
  std::vector<std::string> want = {"JOB1.TP", "a.tp", "old.tp"};
  if (!folds) want.insert(want.begin() + 1, "JOB1.tp");
  EXPECT_EQ(Names(), want);
}

}  // namespace
}  // namespace app
