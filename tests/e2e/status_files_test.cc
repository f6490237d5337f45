// The Destination's status files after real runs of the built tool, and the
// documented monitoring check run as the README gives it: CRITICAL naming
// the robot without a good backup, then OK once it has one. Scripted
// controllers at the test's own block (addresses.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testing/addresses.h"
#include "testing/files.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/script_server.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;

// The monitoring check as README.md gives it.
const char kCheck[] = R"sh(#!/bin/sh
# OK, or CRITICAL naming the robots whose newest good backup of the kind
# ended more than 26 hours ago, or that have none.
status=/srv/plant/line3/backups/vornatch-status.json
kind=all
since=$(( $(date +%s) - 26 * 3600 ))
stale=$(jq -r --arg kind "$kind" --argjson since "$since" '
  (.Kinds[$kind] // {Robots: [{Name: "(no backup of this kind)", LastGood: null}]}).Robots
  | map(select(.LastGood == null or .LastGood.EndedSeconds < $since) | .Name)
  | join(", ")' "$status") || { echo "UNKNOWN: cannot read $status"; exit 3; }
if [ -n "$stale" ]; then
  echo "CRITICAL: no good backup of kind $kind within 26 hours: $stale"
  exit 2
fi
echo "OK: every robot has a good backup of kind $kind within 26 hours"
)sh";

RunResult RunCheck(const ProjectDir& dir) {
  std::string script = kCheck;
  const std::string path = "/srv/plant/line3/backups";
  script.replace(script.find(path), path.size(), (dir.path() / "backups").string());
  WriteFile(dir.path() / "check.sh", script);
  RunOptions o;
  o.cwd = dir.path();
  return Run("/bin/sh", {"/bin/sh", "check.sh"}, o);
}

TEST(StatusFileTest, WrittenByEveryRunAndReadByTheDocumentedCheck) {
  SKIP_FOR_WINDOWS("the check is a POSIX shell script; README.txt's is PowerShell's");
  std::string readme = ReadFile(fs::path(VORNATCH_SOURCE_DIR) / "README.md");
  std::string indented;  // the README's block: each line indented four spaces
  for (size_t p = 0; p < sizeof kCheck - 1;) {
    size_t e = std::string_view(kCheck).find('\n', p);
    indented += "    " + std::string(kCheck + p, kCheck + e + 1);
    p = e + 1;
  }
  EXPECT_NE(readme.find(indented), std::string::npos) << "README.md lacks the check";

  const std::string host1 = Controller(kBlocks.status_after_runs, 2);
  const std::string host2 = Controller(kBlocks.status_after_runs, 3);
  ProjectDir dir;
  dir.WriteProject({{"R1", host1}, {"R2", host2}});
  const fs::path backups = dir.path() / "backups";
  RunResult none = RunCheck(dir);
  EXPECT_EQ(none.status, 3) << none.out << none.err;
  EXPECT_EQ(none.out.rfind("UNKNOWN: cannot read ", 0), 0u) << none.out;

  // R2's controller is off: R2 has no good copy.
  {
    ScriptServer one(ScriptServer::Serving({{"a.tp", "A"}}), host1, kControllerPort);
    RunResult r = dir.Backup("all");
    ASSERT_EQ(r.status, 3) << r.err;
  }
  const std::vector<fs::path> runs = dir.Runs();
  ASSERT_EQ(runs.size(), 1u);
  const std::string first = runs[0].filename().string();
  std::string status = ReadFile(backups / "vornatch-status.json");
  EXPECT_TRUE(std::regex_search(
      status, std::regex("\n  \"Kinds\": \\{\n    \"all\": \\{\n      \"Folder\": \"" + first +
                         "\",\n      \"Run\": 1,\n      \"State\": \"failures\",\n")))
      << status;
  EXPECT_TRUE(std::regex_search(
      status, std::regex("\\{\"Name\": \"R1\", \"State\": \"complete\", \"LastGood\": "
                         "\\{\"Folder\": \"" + first + "\", \"Ended\": \"[^\"]+\", "
                         "\"EndedSeconds\": [0-9]+\\}\\},\n"
                         "        \\{\"Name\": \"R2\", \"State\": \"failed\", "
                         "\"LastGood\": null\\}\n")))
      << status;
  std::string metrics = ReadFile(backups / "vornatch.prom");
  EXPECT_TRUE(std::regex_search(
      metrics, std::regex("\nvornatch_last_backup_timestamp_seconds\\{kind=\"all\"\\} [1-9][0-9]+\n")))
      << metrics;
  EXPECT_NE(metrics.find("\nvornatch_last_backup_success_timestamp_seconds{kind=\"all\"} 0\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("\nvornatch_robots_without_recent_good_backup{kind=\"all\"} 1\n"),
            std::string::npos)
      << metrics;
  RunResult critical = RunCheck(dir);
  EXPECT_EQ(critical.status, 2) << critical.err;
  EXPECT_EQ(critical.out, "CRITICAL: no good backup of kind all within 26 hours: R2\n");

  // Both answer: every robot good, and the check is content.
  {
    ScriptServer one(ScriptServer::Serving({{"a.tp", "A"}}), host1, kControllerPort);
    ScriptServer two(ScriptServer::Serving({{"b.tp", "B"}}), host2, kControllerPort);
    RunResult r = dir.Backup("all");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  metrics = ReadFile(backups / "vornatch.prom");
  EXPECT_NE(metrics.find("\nvornatch_robots_without_recent_good_backup{kind=\"all\"} 0\n"),
            std::string::npos)
      << metrics;
  RunResult ok = RunCheck(dir);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "OK: every robot has a good backup of kind all within 26 hours\n");
  // The Destination holds the two files, its lock and its runs; nothing of
  // the files' writing is left.
  size_t others = 0;
  for (const auto& e : fs::directory_iterator(backups)) {
    const std::string name = e.path().filename().string();
    if (name != "vornatch-status.json" && name != "vornatch.prom" && name != "vornatch.lock" &&
        !e.is_directory())
      ++others;
  }
  EXPECT_EQ(others, 0u);
}

// A status file that cannot be written is told, and the run ends with
// status 3 however its robots did.
TEST(StatusFileTest, AStatusFileThatCannotBeWrittenFailsTheRun) {
  const std::string host = Controller(kBlocks.status_cannot_be_written, 2);
  ProjectDir dir;
  dir.WriteProject({{"R1", host}});
  fs::create_directories(dir.path() / "backups" / "vornatch-status.json" / "in the way");
  ScriptServer one(ScriptServer::Serving({{"a.tp", "A"}}), host, kControllerPort);
  RunResult r = dir.Backup("all");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("vornatch-status.json"), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nBacked up all robots in \\S+$"))) << r.out;
}

}  // namespace
}  // namespace testing_util
