// Robot folders and files that the file system takes for one: robots of one
// Name share a folder, and where the file system folds case (Windows; a
// case-folding folder on Linux) so do "R1" and "r1", and JOB1.TP and
// JOB1.tp are one file. Files of different names sit side by side; the
// first copy saved under a name stays and a later download of another
// robot or another listed name fails, naming it. A name listed twice, or a
// file the run did not save, is replaced. Scripted controllers, each test's
// at its own block (addresses.h).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testing/addresses.h"
#include "testing/machine.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/script_server.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// In lower case, as a case-folding folder compares names (and as this one on
// Linux lists them).
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

Files Folded(const Files& files) {
  Files out;
  for (const auto& [path, content] : files) out[Lower(path)] = content;
  return out;
}

// The listing of a.tp twice, "first" then "second".
ScriptServer::Script ListedTwice() {
  auto retrs = std::make_shared<int>(0);
  ScriptServer::Script listed_twice;
  listed_twice.handlers["NLST"] = [](Session& s, const std::string&) {
    s.Reply("150 Here it comes.");
    s.SendData("a.tp\r\na.tp\r\n");
    s.Reply("226 Done.");
  };
  listed_twice.handlers["RETR"] = [retrs](Session& s, const std::string&) {
    s.Reply("150 Here it comes.");
    s.SendData((*retrs)++ == 0 ? "first" : "second");
    s.Reply("226 Done.");
  };
  return listed_twice;
}

// The robots of one project and their controllers at `block`:
//   S twice, a.tp and b.tp: merged;
//   L, listing a.tp twice, "first" then "second": the second replaces;
//   R1 and r1, each prog.tp: one folder and one file where case folds;
//   J, JOB1.TP then JOB1.tp: one file where case folds.
class SharedFolders {
 public:
  explicit SharedFolders(Block block)
      : robots_(block,
                {
                    {"S", ScriptServer::Serving({{"a.tp", "A"}})},
                    {"S", ScriptServer::Serving({{"b.tp", "B"}})},
                    {"L", ListedTwice()},
                    {"R1", ScriptServer::Serving({{"prog.tp", "one"}})},
                    {"r1", ScriptServer::Serving({{"prog.tp", "two"}})},
                    {"J", ScriptServer::Serving({{"JOB1.TP", "upper"}, {"JOB1.tp", "lower"}})},
                }) {}

  const std::vector<RobotEntry>& robots() const { return robots_.entries(); }

  // Checks the run `r` whose run folder is `run`, below the destination
  // `dest` as the project names it; `folds`: whether its file system folds
  // case; `sep`: the separator the tool prints.
  void Check(const RunResult& r, const fs::path& run, const std::string& dest, bool folds,
             const std::string& sep) const {
    Files got = BackupTree(run);
    Files want = {{"S/a.tp", "A"}, {"S/b.tp", "B"}, {"L/a.tp", "second"}};
    if (!folds) {
      want.insert({{"R1/prog.tp", "one"}, {"r1/prog.tp", "two"}, {"J/JOB1.TP", "upper"},
                   {"J/JOB1.tp", "lower"}});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(HasFinalLine(r.out)) << r.out;
      EXPECT_EQ(got, want);
      return;
    }
    // R1 and r1 race for prog.tp: whichever saved it first keeps it.
    std::string kept = Folded(got)["r1/prog.tp"];
    ASSERT_TRUE(kept == "one" || kept == "two") << kept;
    const size_t winner = kept == "one" ? 3 : 4, loser = 7 - winner;
    want.insert({{"r1/prog.tp", kept}, {"J/JOB1.TP", "upper"}});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(HasFailureLine(r.out, "2 of 6 robots: " + robots_[loser].name + ", J")) << r.out;
    EXPECT_EQ(Folded(got), Folded(want));
    const std::string run_path = dest + sep + run.filename().string() + sep;
    std::vector<std::string> messages;
    for (const std::string& m : LogMessages(r.err)) messages.push_back(Lower(m));
    for (const std::string& m :
         {"JOB1.tp not saved: " + run_path + "J" + sep +
              "JOB1.TP already holds the copy this run saved from J at " + robots_[5].host,
          "prog.tp not saved: " + run_path + robots_[winner].name + sep +
              "prog.tp already holds the copy this run saved from " + robots_[winner].name +
              " at " + robots_[winner].host})
      EXPECT_EQ(std::count(messages.begin(), messages.end(), Lower(m)), 1) << m << "\n" << r.err;
  }

 private:
  ScriptedRobots robots_;
};

// A plain folder: on Linux every name its own file, under wine (Windows)
// case folds.
TEST(SharedFoldersTest, OneFilePerNameWhereNamesMeetInOnePlace) {
  SharedFolders robots(kBlocks.shared_folders_plain_folder);
  ProjectDir dir;
  dir.WriteProject(robots.robots());
  RunResult r = dir.Backup("all");
  auto runs = dir.Runs();
  ASSERT_EQ(runs.size(), 1u);
  const bool windows = ToolIsWindows();
  robots.Check(r, runs[0], "backups", windows, windows ? "\\" : "/");
}

// A case-folding folder on Linux: an NTFS volume in a file, mounted through
// FUSE with names compared regardless of case, in a mount namespace of the
// tool's own so that the mount goes with it. It has no rename that refuses
// a taken name, so this also takes the hard-link way.
TEST(SharedFoldersTest, OneFilePerNameInACaseFoldingFolderOnLinux) {
  SKIP_FOR_WINDOWS("wine folds case in every folder: the test above covers it");
  SKIP_UNLESS_MOUNT_NAMESPACE();
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse for a case-folding folder";
  for (const char* tool : {"/usr/sbin/mkntfs", "/usr/bin/lowntfs-3g", "/usr/bin/unshare"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps.sh)";
  ProjectDir dir;
  RunOptions o;
  o.cwd = dir.path();
  RunResult made = testing_util::Run(
      "/bin/sh", {"/bin/sh", "-c", "truncate -s 16M volume && /usr/sbin/mkntfs -q -F -f volume"},
      o);
  ASSERT_EQ(made.status, 0) << made.err;
  fs::create_directory(dir.path() / "backups");
  fs::create_directory(dir.path() / "seen");
  // The tree is copied out before the volume is unmounted.
  const std::string mounted =
      "/usr/bin/lowntfs-3g -o ignore_case volume backups || exit 90\n"
      "\"$0\" \"$@\"; status=$?\n"
      "cp -R backups/. seen/; umount backups; exit $status";
  RunResult probe = testing_util::Run(
      "/usr/bin/unshare", {"/usr/bin/unshare", "-m", "/bin/sh", "-c", mounted, "/bin/true"}, o);
  if (probe.status == 90 || probe.status == 1)
    GTEST_SKIP() << "cannot mount a case-folding folder here: " << probe.err;
  ASSERT_EQ(probe.status, 0) << probe.err;

  SharedFolders robots(kBlocks.shared_folders_case_folding_folder);
  dir.WriteProject(robots.robots());
  RunResult r = dir.Backup("all", std::chrono::seconds(60),
                           {"/usr/bin/unshare", "-m", "/bin/sh", "-c", mounted});
  auto runs = dir.Runs("seen");
  ASSERT_EQ(runs.size(), 1u) << r.err;
  robots.Check(r, runs[0], "backups", true, "/");
}

// A run never shares a folder: where the name of its second is taken (a run
// of that second, anything else of that name), it takes the next free
// second's. Here names are taken for the next two seconds, so the run meets
// them whenever it starts within them; what is there stays as it was.
TEST(SharedFoldersTest, ATakenNameIsNeverShared) {
  ScriptServer server(ScriptServer::Serving({{"prog.tp", "new"}}),
                      Controller(kBlocks.shared_folders_earlier_run, 2), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"R", server.address()}});
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  for (std::time_t t = now; t < now + 2; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    taken.push_back(fmt::format("{}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}_tp", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec));
    fs::create_directories(dir.path() / "backups" / taken.back() / "R");
    WriteFile(dir.path() / "backups" / taken.back() / "R" / "prog.tp", "old");
  }
  RunResult r = dir.Backup("tp");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(HasFinalLine(r.out)) << r.out;
  auto runs = dir.Runs();
  ASSERT_EQ(runs.size(), taken.size() + 1);
  for (const std::string& run : taken)
    EXPECT_EQ(Tree(dir.path() / "backups" / run), (std::map<std::string, std::string>{{"R/prog.tp", "old"}}));
  const fs::path mine = runs.back();
  EXPECT_GT(mine.filename().string(), taken.back());
  EXPECT_EQ(BackupTree(mine), (std::map<std::string, std::string>{{"R/prog.tp", "new"}}));
}

}  // namespace
}  // namespace testing_util
