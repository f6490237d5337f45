// `vornatch changes <kind>` as users meet it: run folders and their records
// written by hand in a project folder, the built tool run there, its output
// compared byte for byte. It only reads: every test also checks that no
// file or folder below the project changed. No controller is involved.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/tool.h"

namespace {

namespace fs = std::filesystem;
using testing_util::ProjectDir;
using testing_util::RunResult;
using testing_util::WriteFile;

// A file as a record lists it. `name` is put in as JSON text; `hex`, when
// given, is its NameHex (the name's bytes when they are not UTF-8).
struct File {
  std::string name;
  uint64_t size = 0;
  char digest = 'a';  // the SHA-256: this hex digit 64 times
  std::string hex = {};
};
// A robot as a record lists it; `name` as JSON text.
struct Robot {
  std::string name;
  std::string state;
  std::vector<File> files = {};
};

std::string NameFields(const std::string& name, const std::string& hex) {
  std::string s = "\"Name\": \"" + name + "\"";
  if (!hex.empty()) s += ", \"NameHex\": \"" + hex + "\"";
  return s;
}

// A record's text, as a backup run writes it.
std::string Record(const std::string& kind, const std::string& state,
                   const std::vector<Robot>& robots) {
  std::string s = "{\n  \"Tool\": \"Vornatch 1.0.0\",\n  \"Kind\": \"" + kind +
                  "\",\n  \"Started\": \"2026-12-15T02:30:00+01:00\",\n  \"Ended\": " +
                  (state == "running" ? "null" : "\"2026-12-15T02:31:05+01:00\"") +
                  ",\n  \"State\": \"" + state + "\",\n  \"Robots\": [";
  for (size_t i = 0; i < robots.size(); ++i) {
    const Robot& r = robots[i];
    s += i ? ",\n" : "\n";
    s += "    {\n      " + NameFields(r.name, "") + ",\n      \"Host\": \"192.0.2." +
         std::to_string(i + 1) + "\",\n      \"State\": \"" + r.state +
         "\",\n      \"Failures\": [],\n      \"Files\": [";
    for (size_t j = 0; j < r.files.size(); ++j) {
      const File& f = r.files[j];
      s += j ? ",\n" : "\n";
      s += "        {" + NameFields(f.name, f.hex) + ", \"Size\": " + std::to_string(f.size) +
           ", \"SHA256\": \"" + std::string(64, f.digest) + "\"}";
    }
    s += r.files.empty() ? "]\n    }" : "\n      ]\n    }";
  }
  s += robots.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return s;
}

constexpr char kRun1[] = "2026-12-13T02-30-00_tp";
constexpr char kRun2[] = "2026-12-14T02-30-00_tp";
constexpr char kRun3[] = "2026-12-15T02-30-00_tp";

const std::vector<File> kFiles = {{"main.tp", 120, 'a'}, {"weld.tp", 80, 'b'}};

class ChangesCommandTest : public ::testing::Test {
 protected:
  // A run folder in "backups" with a record and, as a real run leaves
  // them, a folder per robot.
  void WriteRun(const std::string& run, const std::string& state,
                const std::vector<Robot>& robots, const std::string& kind = "tp") {
    const fs::path folder = dir_.path() / "backups" / run;
    fs::create_directories(folder / "R1");
    WriteFile(folder / "R1" / "main.tp", "/PROG MAIN");
    WriteFile(folder / "vornatch-run.json", Record(kind, state, robots));
  }

  // Runs `changes <kind>` (or the words given) and expects nothing on
  // standard error and nothing changed on disk.
  RunResult Changes(const std::vector<std::string>& words = {"changes", "tp"}) {
    const auto files = testing_util::Tree(dir_.path());
    const auto entries = testing_util::Entries(dir_.path());
    testing_util::RunOptions opts;
    opts.cwd = dir_.path();
    opts.timeout = std::chrono::seconds(30);
    RunResult r = testing_util::RunTool(words, opts);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(testing_util::Tree(dir_.path()), files);
    EXPECT_EQ(testing_util::Entries(dir_.path()), entries);
    return r;
  }
  void Expect(const std::string& out, int status) {
    RunResult r = Changes();
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, status);
  }

  ProjectDir dir_;
};

// A file added, one removed, one changed (by its digest, and one by its
// size) and one the same: the changed robot's files sorted by name, and
// status 1.
TEST_F(ChangesCommandTest, FilesAddedRemovedChangedAndTheSame) {
  dir_.WriteProject({{"R1", "192.0.2.1"}, {"R2", "192.0.2.2"}});
  WriteRun(kRun1, "complete",
           {{"R1", "complete", {{"same.tp", 5}, {"gone.tp", 1}, {"edit.tp", 3}, {"grow.ls", 7}}},
            {"R2", "complete", kFiles}});
  WriteRun(kRun2, "complete",
           {{"R1", "complete",
             {{"new.tp", 4}, {"edit.tp", 3, 'c'}, {"grow.ls", 8}, {"same.tp", 5}}},
            {"R2", "complete", kFiles}});
  const std::string out =
      "R1: 1 added, 2 changed, 1 removed since 2026-12-13T02-30-00_tp\n"
      "  M edit.tp\n"
      "  - gone.tp\n"
      "  M grow.ls\n"
      "  + new.tp\n"
      "R2: no changes since 2026-12-13T02-30-00_tp\n"
      "1 of 2 robots changed since their previous backup";
  Expect(out, 1);
  // The alias, and words after the kind, change nothing.
  RunResult r = Changes({"c", "tp", "extra"});
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.status, 1);
}

// A robot that failed in the newest run, one that is complete only in it,
// and one missing from its record: not compared, named in the last line in
// project order, status 3 even though another robot changed.
TEST_F(ChangesCommandTest, RobotsThatCannotBeCompared) {
  dir_.WriteProject({{"Weld", "h"}, {"Paint", "h"}, {"New", "h"}, {"Gone", "h"}, {"Old", "h"}});
  WriteRun(kRun1, "failures",
           {{"Weld", "complete", kFiles},
            {"Paint", "complete", kFiles},
            {"New", "failed", kFiles},
            {"Gone", "complete", kFiles},
            {"Old", "complete", kFiles}});
  WriteRun(kRun2, "failures",
           {{"Weld", "failed", {{"main.tp", 120, 'a'}}},
            {"Paint", "complete", {{"main.tp", 121, 'a'}, {"weld.tp", 80, 'b'}}},
            {"New", "complete", kFiles},
            {"Old", "complete", kFiles}});
  Expect(
      "Weld: no complete backup in 2026-12-14T02-30-00_tp\n"
      "Paint: 0 added, 1 changed, 0 removed since 2026-12-13T02-30-00_tp\n"
      "  M main.tp\n"
      "New: no earlier complete backup to compare with\n"
      "Gone: no complete backup in 2026-12-14T02-30-00_tp\n"
      "Old: no changes since 2026-12-13T02-30-00_tp\n"
      "1 of 5 robots changed since their previous backup; 3 not compared: Weld, New, Gone",
      3);
}

// A run interrupted between two complete ones: what a robot completed in it
// is its previous copy; a robot it left unfinished goes back to the run
// before. A newer run that never ended (killed outright: its record says
// it runs, and no process holds its lock) is no complete copy of anything.
TEST_F(ChangesCommandTest, AnInterruptedRunBetweenTwoCompleteOnes) {
  dir_.WriteProject({{"R1", "h"}, {"R2", "h"}});
  WriteRun(kRun1, "complete",
           {{"R1", "complete", {{"a.tp", 1}}}, {"R2", "complete", {{"a.tp", 1}}}});
  WriteRun(kRun2, "interrupted",
           {{"R1", "complete", {{"a.tp", 2}}}, {"R2", "unfinished", {{"a.tp", 2}}}});
  WriteRun(kRun3, "complete",
           {{"R1", "complete", {{"a.tp", 2}}}, {"R2", "complete", {{"a.tp", 2}}}});
  Expect(
      "R1: no changes since 2026-12-14T02-30-00_tp\n"
      "R2: 0 added, 1 changed, 0 removed since 2026-12-13T02-30-00_tp\n"
      "  M a.tp\n"
      "1 of 2 robots changed since their previous backup",
      1);

  WriteRun("2026-12-16T02-30-00_tp", "running",
           {{"R1", "complete", {{"a.tp", 2}}}, {"R2", "complete", {{"a.tp", 2}}}});
  Expect(
      "R1: no complete backup in 2026-12-16T02-30-00_tp (the run was killed)\n"
      "R2: no complete backup in 2026-12-16T02-30-00_tp (the run was killed)\n"
      "0 of 2 robots changed since their previous backup; 2 not compared: R1, R2",
      3);
}

// Robot Names and file names reach the console as the backup's log lines
// print them: control characters and bytes that are not UTF-8 as \xNN,
// other UTF-8 as it is.
TEST_F(ChangesCommandTest, NamesWithEscapes) {
  const std::string weld = R"(Weld\u001b]0;x\u0007)";
  const std::string paint = R"(Lackier-Zelle \u00e9\u0085)";
  dir_.WriteProject({{weld, "h"}, {paint, "h"}});
  WriteRun(kRun1, "complete",
           {{weld, "complete", {{R"(old\r.tp)", 1}, {"\u00fc.tp", 1}}},
            {paint, "complete", {}}});
  WriteRun(kRun2, "complete",
           {{weld, "complete", {{"b\\ufffd.tp", 1, 'a', "62ff2e7470"}, {"\u00fc.tp", 2}}},
            {paint, "failed", {}}});
  Expect(
      "Weld\\x1b]0;x\\x07: 1 added, 1 changed, 1 removed since 2026-12-13T02-30-00_tp\n"
      "  + b\\xff.tp\n"
      "  - old\\x0d.tp\n"
      "  M \xc3\xbc.tp\n"
      "Lackier-Zelle \xc3\xa9\\xc2\\x85: no complete backup in 2026-12-14T02-30-00_tp\n"
      "1 of 2 robots changed since their previous backup; 1 not compared: "
      "Lackier-Zelle \xc3\xa9\\xc2\\x85",
      3);
}

// Only folders directly in the Destination, named as runs of the kind and
// holding a record, are runs: a newer folder from an earlier version
// (without a record), other kinds and other names are passed over. A
// record cut short is a run in which no robot is complete.
TEST_F(ChangesCommandTest, RunFoldersWithoutARecord) {
  dir_.WriteProject({{"R1", "h"}});
  WriteRun(kRun1, "complete", {{"R1", "complete", {{"a.tp", 1}}}});
  WriteRun(kRun2, "complete", {{"R1", "complete", {{"a.tp", 2}}}});
  const fs::path backups = dir_.path() / "backups";
  fs::create_directories(backups / "2026-12-16T02-30-00_tp" / "R1");
  WriteFile(backups / "2026-12-16T02-30-00_tp" / "R1" / "a.tp", "older version");
  // A damaged record between the two: a run in which no robot is complete.
  fs::create_directories(backups / "2026-12-13T12-00-00_tp");
  WriteFile(backups / "2026-12-13T12-00-00_tp" / "vornatch-run.json", "{\"Robots\": [");
  WriteRun("2026-12-18T02-30-00_all", "complete", {{"R1", "complete", {{"a.tp", 3}}}}, "all");
  WriteRun("2026-12-18T02-30-00_tp.old", "complete", {{"R1", "complete", {{"a.tp", 4}}}});
  WriteRun("2026-12-18T02-30-00_TP", "complete", {{"R1", "complete", {{"a.tp", 5}}}});
  WriteFile(backups / "2026-12-19T02-30-00_tp", "a file");
  Expect(
      "R1: 0 added, 1 changed, 0 removed since 2026-12-13T02-30-00_tp\n"
      "  M a.tp\n"
      "1 of 1 robots changed since their previous backup",
      1);

  // The newest record damaged: nothing in it is known complete, and the
  // runs before it do not stand in for it.
  fs::create_directories(backups / "2026-12-17T02-30-00_tp");
  WriteFile(backups / "2026-12-17T02-30-00_tp" / "vornatch-run.json", "{\"Robots\": [");
  Expect(
      "R1: no complete backup in 2026-12-17T02-30-00_tp\n"
      "0 of 1 robots changed since their previous backup; 1 not compared: R1",
      3);
}

// Each exit status, with the last line that goes with it.
TEST_F(ChangesCommandTest, ExitStatuses) {
  dir_.WriteProject({{"R1", "h"}});
  // No Destination folder yet.
  Expect("No backup of kind tp in backups", 3);
  // Only runs without a record, and runs of another kind.
  fs::create_directories(dir_.path() / "backups" / kRun1 / "R1");
  WriteRun("2026-12-14T02-30-00_all", "complete", {{"R1", "complete"}}, "all");
  Expect("No backup of kind tp in backups", 3);
  // One run: nothing earlier to compare with.
  WriteRun(kRun2, "complete", {{"R1", "complete", kFiles}});
  Expect(
      "R1: no earlier complete backup to compare with\n"
      "0 of 1 robots changed since their previous backup; 1 not compared: R1",
      3);
  // Two runs, the same files: 0.
  WriteRun(kRun3, "complete", {{"R1", "complete", kFiles}});
  Expect("R1: no changes since 2026-12-14T02-30-00_tp\n"
         "0 of 1 robots changed since their previous backup",
         0);
  // A file changed: 1.
  WriteRun("2026-12-16T02-30-00_tp", "complete", {{"R1", "complete", {kFiles[0]}}});
  Expect(
      "R1: 0 added, 0 changed, 1 removed since 2026-12-15T02-30-00_tp\n"
      "  - weld.tp\n"
      "1 of 1 robots changed since their previous backup",
      1);
  // Each kind has runs of its own.
  RunResult r = Changes({"changes", "vr"});
  EXPECT_EQ(r.out, "No backup of kind vr in backups");
  EXPECT_EQ(r.status, 3);
  r = Changes({"changes", "all"});
  EXPECT_EQ(r.out,
            "R1: no earlier complete backup to compare with\n"
            "0 of 1 robots changed since their previous backup; 1 not compared: R1");
  EXPECT_EQ(r.status, 3);
}

// A Destination that exists but cannot be listed stops the command, as a
// project file that cannot be read does: status 2, nothing on standard
// output.
TEST_F(ChangesCommandTest, ADestinationThatCannotBeListed) {
  dir_.WriteProject({{"R1", "h"}}, "blocker");
  WriteFile(dir_.path() / "blocker", "a file, not a folder");
  RunResult r = Changes();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  const std::string first = r.err.substr(0, r.err.find('\n') + 1);
  if (testing_util::ToolIsWindows()) {  // the system's own words
    EXPECT_EQ(first.rfind("panic: list blocker: ", 0), 0u) << r.err;
  } else {
    EXPECT_EQ(first, "panic: list blocker: Not a directory\n");
  }
}

}  // namespace
