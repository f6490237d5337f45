// `vornatch verify <kind>` as users meet it: backups made by the built tool
// from the simulated controller (and a scripted one that the tool is killed
// by mid-download), then a file edited and one deleted in a run folder as a
// person might, and the check run over it: its output byte for byte, its
// exit status, nothing changed on disk, and the progress line shown on a
// terminal only.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/pending_file.h"
#include "testing/addresses.h"
#include "testing/files.h"
#include "testing/machine.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/script_server.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Runs `verify <kind>` in `dir`, and expects nothing below it changed and
// nothing on standard error (a pipe: no progress line).
RunResult Verify(const ProjectDir& dir, const std::string& kind = "tp") {
  const auto files = Tree(dir.path());
  const auto entries = Entries(dir.path());
  RunOptions opts;
  opts.cwd = dir.path();
  RunResult r = RunTool({"verify", kind}, opts);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Tree(dir.path()), files);
  EXPECT_EQ(Entries(dir.path()), entries);
  return r;
}

std::string NameOf(const fs::path& run) { return run.filename().string(); }

// Two nights with nothing changed: the second run's files are the first's
// (linked where the file system can). A file edited in place in the newer
// run is changed in every run that shares it; one deleted is missing there
// alone; each run with a finding is named, newest first.
TEST(VerifyTest, AFileEditedAndOneDeleted) {
  SimulatedRobots robots(kBlocks.verify_edited_and_deleted,
                         {{"R1", {{"main.tp", "/PROG MAIN"}, {"weld.tp", "/PROG WELD"}}},
                          {"R2", {{"paint.tp", "/PROG PAINT"}, {"notes.ls", "not a tp"}}}});
  ASSERT_TRUE(robots.ready()) << robots.error();
  ProjectDir dir;
  dir.WriteProject(robots.entries());
  for (int night = 0; night < 2; ++night) {
    RunResult r = dir.Backup("tp");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::vector<fs::path> runs = dir.Runs();
  ASSERT_EQ(runs.size(), 2u);
  RunResult r = Verify(dir);
  EXPECT_EQ(r.out, "Checked 2 runs and 6 files: 0 runs with findings");
  EXPECT_EQ(r.status, 0);
  const bool linked = fs::hard_link_count(runs[1] / "R1" / "main.tp") > 1;

  {
    std::fstream edit(runs[1] / "R1" / "main.tp", std::ios::in | std::ios::out | std::ios::binary);
    edit.seekp(1);
    edit.put('X');  // same size, other bytes
  }
  fs::remove(runs[1] / "R2" / "paint.tp");
  const std::string older = linked ? NameOf(runs[0]) + ":\n  R1: main.tp: changed\n" : "";
  r = Verify(dir);
  EXPECT_EQ(r.out, NameOf(runs[1]) +
                       ":\n"
                       "  R1: main.tp: changed\n"
                       "  R2: paint.tp: missing\n" +
                       older + "Checked 2 runs and 6 files: " + (linked ? "2" : "1") +
                       " runs with findings");
  EXPECT_EQ(r.status, 3);
  // Other kinds have runs of their own.
  r = Verify(dir, "ls");
  EXPECT_EQ(r.out, "No backup of kind ls in backups");
  EXPECT_EQ(r.status, 3);
}

// A run killed outright mid-download: its record says it runs, and no
// process holds its lock. Verify names the run as killed and checks what
// its record lists; a temporary file left in the robot's folder is not in
// the record.
TEST(VerifyTest, ARunKilledMidDownload) {
  SKIP_FOR_WINDOWS("a kill from outside reaches the launcher under wine, not the Windows program");
  ProjectDir dir;
  RunResult b = BackupKilledMidDownload(dir, Controller(kBlocks.verify_killed, 2));
  ASSERT_EQ(b.status, 128 + SIGKILL) << b.err;
  const std::vector<fs::path> runs = dir.Runs();
  ASSERT_EQ(runs.size(), 1u);
  // Where the file system has files without a name, the download in flight
  // had one and went with the process; elsewhere (FAT, a share) it leaves
  // its temporary file, as put here.
  Strings strays;
  for (const auto& e : fs::directory_iterator(runs[0] / "R1"))
    if (store::IsTemporaryName(e.path().filename().string()))
      strays.push_back(e.path().filename().string());
  if (strays.empty()) {
    strays.push_back(".vornatch-00000000deadbeef.part");
    WriteFile(runs[0] / "R1" / strays[0], KilledMidDownloadBig().substr(0, kKilledAfter));
  }
  ASSERT_EQ(strays.size(), 1u);
  const auto record = RecordOf(dir);
  std::string files;
  for (const auto& robot : record.robots)
    for (const auto& f : robot.files) files += f.name + " ";
  RunResult r = Verify(dir);
  // a.tp was saved before the kill; the record lists it once it was
  // written again after that. The files no robot lists go by name.
  std::set<std::string> unlisted(strays.begin(), strays.end());
  if (files.find("a.tp") == std::string::npos) unlisted.insert("a.tp");
  std::string expected = NameOf(runs[0]) + ": the run was killed\n";
  for (const std::string& name : unlisted) expected += "  R1: " + name + ": not in the record\n";
  EXPECT_EQ(r.out, expected + "Checked 1 runs and " + (files.empty() ? "0" : "1") +
                       " files: 1 runs with findings")
      << files;
  EXPECT_EQ(r.status, 3);
}

// On a terminal the progress line is drawn on standard error and erased
// before the last line; in a pipe there is none (Verify above checks that
// standard error stays empty).
TEST(VerifyTest, TheProgressLineOnATerminalOnly) {
  SKIP_FOR_WINDOWS("a pseudo-terminal by script(1)");
  if (std::string why = WhyNoPseudoTerminal(); !why.empty())
    GTEST_SKIP() << "no pseudo-terminal here: " << why;
  SimulatedRobots robots(kBlocks.verify_progress, {{"R1", {{"a.tp", Bytes(3 << 20, 7)}}}});
  ASSERT_TRUE(robots.ready()) << robots.error();
  ProjectDir dir;
  dir.WriteProject(robots.entries());
  ASSERT_EQ(dir.Backup("tp").status, 0);
  std::string command;
  for (const std::string& word : ToolArgv()) command += "'" + word + "' ";
  command += "verify tp";
  RunOptions opts;
  opts.cwd = dir.path();
  RunResult r = testing_util::Run("/usr/bin/script", {"script", "-qec", command, "/dev/null"}, opts);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Drawn as the check went (how far it had come then), then erased with
  // as many spaces, and the last line where it stood.
  const std::string line = "Verifying: 1 of 1 files, 3.0 of 3.0 MiB";
  EXPECT_NE(r.out.find("\rVerifying: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" of 1 files, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r" + std::string(line.size(), ' ') +
                       "\rChecked 1 runs and 1 files: 0 runs with findings"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace testing_util
