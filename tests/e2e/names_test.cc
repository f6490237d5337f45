// Names that the Windows build must treat as plain files: device names, long
// paths, non-ASCII names, ":" (refused there, since it would write an NTFS
// stream), and answers typed with CR LF. Both builds run these; where they
// differ, each case says so. Scripted controllers, each test's at its own
// block (addresses.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/addresses.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/tool.h"
#include "testing/script_server.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;

TEST(NamesTest, DeviceNamesLongPathsAndNonAsciiArePlainFiles) {
  const std::string long_name = std::string(200, 'x') + ".tp";
  const std::string robot = "Röbot €";
  ScriptServer::Script script;
  script.files = {{"CON", "con"},        {"AUX.tp", "aux"},         {"COM1.ls", "com1"},
                  {"NUL", "nul"},        {long_name, "long"},       {"Prüfung-€.tp", "u"},
                  {"ロボット.ls", "jp"}, {"a:b.tp", "colon"}};
  ScriptServer server(script, Controller(kBlocks.names_device_names_long_paths, 2),
                      kControllerPort);
  ProjectDir dir;
  // A destination deep enough that every path passes 260 characters.
  const std::string dest = "backups/" + std::string(120, 'd');
  dir.WriteProject({{robot, server.address()}}, dest);

  RunResult r = dir.Backup("all");
  const bool windows = ToolIsWindows();
  EXPECT_EQ(r.status, windows ? 3 : 0) << r.err;
  EXPECT_NE(r.out.find("Backing up " + robot + " at " + server.address() + "\n"),
            std::string::npos)
      << r.out;
  auto runs = dir.Runs(dest);
  ASSERT_EQ(runs.size(), 1u);
  std::map<std::string, std::string> want = {
      {robot + "/CON", "con"},    {robot + "/AUX.tp", "aux"},        {robot + "/COM1.ls", "com1"},
      {robot + "/NUL", "nul"},    {robot + "/" + long_name, "long"}, {robot + "/Prüfung-€.tp", "u"},
      {robot + "/ロボット.ls", "jp"}};
  if (!windows) want[robot + "/a:b.tp"] = "colon";
  EXPECT_EQ(BackupTree(runs[0]), want);
  EXPECT_GT(fs::absolute(runs[0] / robot / long_name).string().size(), 260u);
  if (windows) {
    auto messages = LogMessages(r.err);
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "refusing to download \"a:b.tp\": not a plain file name"),
              messages.end())
        << r.err;
  }
}

// A robot whose Name would put its folder outside the run folder fails
// before it connects, with a line that names it; the others go on, a Name
// with an inner separator still nests. "\\" separates names on Windows only:
// on Linux it is a character of a folder's name like any.
TEST(NamesTest, NamesOutsideTheRunFolderFailBeforeConnecting) {
  const bool windows = ToolIsWindows();
  struct Case {
    std::string name;  // as it stands in the project file's JSON text
    std::string shown;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"..", "..", false},
      {"../x", "../x", false},
      {"/abs", "/abs", false},
      {"a/../../b", "a/../../b", false},
      {"cell/R2", "cell/R2", true},
      {"..\\\\x", "..\\x", !windows},
      {"\\\\abs", "\\abs", !windows},
      {"C:x", "C:x", !windows},
  };
  ScriptServer server(ScriptServer::Serving({{"a.tp", "A"}}),
                      Controller(kBlocks.names_outside_the_run_folder, 2), kControllerPort);
  ProjectDir dir;
  std::vector<RobotEntry> robots;
  std::map<std::string, std::string> tree;
  std::string refused;
  size_t inside = 0;
  for (const Case& c : cases) {
    robots.push_back({c.name, server.address()});
    if (c.inside) {
      ++inside;
      tree[c.shown + "/a.tp"] = "A";
    } else {
      refused += (refused.empty() ? "" : ", ") + c.shown;
    }
  }
  dir.WriteProject(robots);

  RunResult r = dir.Backup("tp");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(
      r.out, std::to_string(cases.size() - inside) + " of 8 robots: " + refused))
      << r.out;
  auto messages = LogMessages(r.err);
  for (const Case& c : cases) {
    auto it = std::find(messages.begin(), messages.end(),
                        c.shown + ": the robot's folder would not be inside the run folder "
                                  "(a Name must not be absolute or hold a \"..\" part)");
    EXPECT_EQ(it == messages.end(), c.inside) << c.shown << "\n" << r.err;
  }
  // Only the robots whose folders are inside connected.
  auto commands = server.Commands();
  EXPECT_EQ(static_cast<size_t>(std::count(commands.begin(), commands.end(), "QUIT")), inside);
  auto runs = dir.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(BackupTree(runs[0]), tree);
  // Besides: vornatch.json, the run's record, and the Destination's lock and
  // status files.
  EXPECT_EQ(Tree(dir.path()).size(), 5u + tree.size()) << "a file outside the run folder";
}

// Answers piped with CR LF line ends read like those with LF alone.
TEST(NamesTest, AnswersWithCrLf) {
  TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.stdin_text = "D:\\Backups\r\ny\r\nR1\r\n192.0.2.10\r\nY\r\n";
  RunResult r = RunTool({"add"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.path() / "vornatch.json"),
            R"({"Destination":"D:\\Backups","Version":"1.0.0","Robots":[{"Name":"R1","Host":"192.0.2.10"}]})");
}

}  // namespace
}  // namespace testing_util
