// The documented recipes for keeping a log of scheduled runs (cron, Task
// Scheduler through cmd.exe), run as the documents give them into one log
// file: every line of the log stands on its own, and the recipe ends with
// the tool's own exit status. A simulated controller at each test's own
// block (addresses.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testing/addresses.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;

// The recipes as README.md, doc/README.txt (Windows) and doc/vornatch.1
// give them.
const char kCronLine[] =
    "30 2 * * * cd /srv/plant/line3 && { echo >> backup.log; /usr/local/bin/vornatch backup all "
    ">> backup.log 2>&1; }";
const char kCmdArguments[] =
    R"(/c echo.>> backup.log& "%LOCALAPPDATA%\Programs\Vornatch\vornatch.exe" backup )"
    R"(all >> backup.log 2>&1)";

// `text` with its first `what` replaced by `with`.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what << " in " << text;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

void ExpectDocumented(const std::string& recipe, const std::vector<std::string>& docs) {
  for (const std::string& doc : docs) {
    std::string text = ReadFile(fs::path(VORNATCH_SOURCE_DIR) / doc);
    EXPECT_NE(text.find(recipe), std::string::npos) << doc << " lacks " << recipe;
  }
}

// Each line of `log` as a letter, one after another: '_' an empty line, 'P'
// the run's first line, 'S' the start line of robot R at `host`, 'L' a log
// line, 'F' the final line, 'U' the usage message, '?' anything else (two
// lines run into one). Lines are split at LF; with `crlf`, a CR before it
// is the recipe's own (cmd.exe ends its lines so) and dropped.
std::string LineKinds(const std::string& log, bool crlf, const std::string& host) {
  static const std::regex log_line(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (R: Downloading main\.tp|Finished backing up R in \S+))");
  static const std::regex final_line(R"(Backed up all robots in \S+)");
  std::string kinds;
  for (size_t p = 0; p <= log.size();) {
    size_t e = log.find('\n', p);
    if (e == std::string::npos) e = log.size();
    std::string line = log.substr(p, e - p);
    if (crlf && line.ends_with('\r')) line.pop_back();
    p = e + 1;
    if (e == log.size() && line.empty()) break;  // the log ended with a line end
    if (line.empty())
      kinds += '_';
    else if (line == "Backing up project...")
      kinds += 'P';
    else if (line == "Backing up R at " + host)
      kinds += 'S';
    else if (std::regex_match(line, log_line))
      kinds += 'L';
    else if (std::regex_match(line, final_line))
      kinds += 'F';
    else if (line == "No help topic for 'al'")
      kinds += 'U';
    else
      kinds += '?';
  }
  return kinds;
}

class LogRecipeTest : public ::testing::Test {
 protected:
  // Runs the recipe three times into one log, with robot R's controller at
  // `block`: a good backup, one whose kind is mistyped, a good one again;
  // then checks the log's lines (LineKinds, with `crlf`). `recipe` runs the
  // tool with the kind it is given and is expected to end with the tool's
  // status.
  template <typename Recipe>
  void ThreeRuns(Block block, bool crlf, Recipe recipe) {
    SimulatedRobots robot(block, {{"R", {{"main.tp", "program\r\n"}}}});
    EXPECT_TRUE(robot.ready()) << robot.error();
    project_.WriteProject(robot.entries());
    for (const auto& [kind, status] :
         {std::pair{"all", 0}, std::pair{"al", 2}, std::pair{"all", 0}}) {
      RunResult r = recipe(kind);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, status) << kind << "\n" << r.out << r.err;
      EXPECT_EQ(r.out + r.err, "") << kind;  // all of it went to the log
    }
    const std::string log = ReadFile(project_.path() / "backup.log");
    EXPECT_EQ(LineKinds(log, crlf, robot[0].host), "_PSLLFU_PSLLF") << log;
  }

  ProjectDir project_;
};

// The line end that the tool's final line lacks comes from the recipe, ahead
// of each run: after it, the recipe's status would be that of echo.
TEST_F(LogRecipeTest, CronRecipe) {
  // doc/README.txt is the Windows user's: Task Scheduler's recipe only.
  ExpectDocumented(kCronLine, {"README.md", "doc/vornatch.1"});
  // The command of the crontab line, in the project folder, with the tool's
  // own command for its name.
  std::string command = std::string(kCronLine).substr(std::string("30 2 * * * ").size());
  command = Replace(command, "cd /srv/plant/line3", "cd .");
  // Natively with cron's PATH, which holds neither /usr/local/bin nor the
  // build: the recipe names the tool by its full path. (The wine runner
  // finds its programs on the test's PATH.)
  std::vector<std::string> cron = {"/usr/bin/env", "PATH=/usr/bin:/bin"};
  if (ToolIsWindows()) cron.clear();
  ThreeRuns(kBlocks.log_recipe_cron, false, [&](const std::string& kind) {
    std::vector<std::string> wrapper = cron;
    wrapper.insert(wrapper.end(),
                   {"/bin/sh", "-c",
                    Replace(command, "/usr/local/bin/vornatch backup all", R"("$0" "$@")")});
    return project_.Backup(kind, std::chrono::seconds(60), wrapper);
  });
}

// Task Scheduler's Program is cmd.exe, its Arguments the documented line,
// handed to cmd.exe as they stand, and its Start in the project folder.
TEST_F(LogRecipeTest, TaskSchedulerRecipe) {
  ExpectDocumented(kCmdArguments, {"README.md", "doc/README.txt"});
  if (!ToolIsWindows())
    GTEST_SKIP() << "cmd.exe runs with the Windows build under wine only";
  // The command that runs the tool is the wine runner, its prefix, the
  // launcher and the program; cmd.exe takes the launcher's place, and the
  // program is named by its path on wine's Z: drive. Unquoted: wine would
  // escape the quotes of a word it passes on.
  const std::vector<std::string>& tool = ToolCommand();
  ASSERT_GE(tool.size(), 3u);
  std::string program = "Z:" + tool.back();
  std::replace(program.begin(), program.end(), '/', '\\');
  ASSERT_EQ(program.find(' '), std::string::npos) << program;
  std::string arguments = Replace(
      kCmdArguments, R"("%LOCALAPPDATA%\Programs\Vornatch\vornatch.exe")", program);
  ThreeRuns(kBlocks.log_recipe_task_scheduler, true, [&](const std::string& kind) {
    // Wine joins the words with single spaces into the command line that
    // cmd.exe reads, as Task Scheduler joins Program and Arguments.
    std::string line = Replace(arguments, "backup all", "backup " + kind);
    std::vector<std::string> argv = {tool[0], tool[1], "cmd.exe"};
    for (size_t p = 0, e; p < line.size(); p = e + 1) {
      e = std::min(line.find(' ', p), line.size());
      argv.push_back(line.substr(p, e - p));
    }
    RunOptions o;
    o.cwd = project_.path();
    o.timeout = std::chrono::seconds(60);
    return testing_util::Run(tool[0], argv, o);
  });
}

}  // namespace
}  // namespace testing_util
