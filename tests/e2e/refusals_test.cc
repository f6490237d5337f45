// Listed names and robot Names that are never fetched or made: a name that
// starts with "-" is skipped; the others are each a failure of its robot,
// told in its log lines and in the final line, with nothing sent for it,
// and every other file is fetched whole.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/addresses.h"
#include "testing/project_dir.h"
#include "testing/script_server.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

using Strings = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

// A name that starts with "-" could be taken for an option by the
// controller, and controllers keep such files of their own: no command is
// sent for it, nothing is made, and it fails nothing. Its line says so in
// place of a download's, and the record lists it as skipped.
TEST(RefusalsTest, ANameStartingWithADashIsSkipped) {
  ScriptServer::Script script;
  script.files = {{"-a.tp", "never"}, {"b.tp", "B"}};
  ScriptServer server(script, Controller(kBlocks.refusals_dash, 2), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"R", server.address()}});
  RunResult r = dir.Backup("tp");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(HasFinalLine(r.out)) << r.out;
  Strings messages = LogMessages(r.err);
  ASSERT_EQ(messages.size(), 3u) << r.err;
  EXPECT_EQ(Strings(messages.begin(), messages.begin() + 2),
            (Strings{"R: Skipping -a.tp: a name that starts with \"-\" is never sent",
                     "R: Downloading b.tp"}));
  EXPECT_EQ(messages[2].rfind("Finished backing up R in ", 0), 0u);
  for (const std::string& command : server.Commands())
    EXPECT_EQ(command.find("-a.tp"), std::string::npos) << command;
  EXPECT_EQ(BackupTree(dir.Runs().at(0)), (Files{{"R/b.tp", "B"}}));
  archive::RunRecord record = RecordOf(dir);
  ASSERT_EQ(record.robots.size(), 1u);
  EXPECT_EQ(record.robots[0].state, archive::RobotState::kComplete);
  EXPECT_EQ(record.robots[0].skipped, Strings{"-a.tp"});
  EXPECT_TRUE(record.robots[0].failures.empty());
}

// Windows programs drop a "." or " " at the end of a name: the Windows
// build refuses such a listed name, and a robot Name with a part so made
// fails before it connects or makes a folder. Elsewhere both are names like
// any other.
TEST(RefusalsTest, NamesWindowsProgramsCannotOpen) {
  ScriptServer::Script script;
  script.files = {{"trailing.", "T"}, {"space ", "S"}, {"good.tp", "G"}};
  const Block block = kBlocks.refusals_windows_names;
  ScriptServer first(script, Controller(block, 2), kControllerPort),
      second(script, Controller(block, 3), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"R1.", first.address()}, {"R2", second.address()}});
  RunResult r = dir.Backup("all");
  Strings messages = LogMessages(r.err);
  const Files tree = BackupTree(dir.Runs().at(0));
  if (!ToolIsWindows()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree, (Files{{"R1./good.tp", "G"}, {"R1./space ", "S"}, {"R1./trailing.", "T"},
                           {"R2/good.tp", "G"}, {"R2/space ", "S"}, {"R2/trailing.", "T"}}));
    return;
  }
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(HasFailureLine(r.out, "2 of 2 robots: R1., R2")) << r.out;
  EXPECT_EQ(Only(messages, "R1.: "),
            Strings{"R1.: the robot's folder could not be opened by Windows programs (no part "
                    "of a Name may end in \".\" or \" \")"});
  EXPECT_EQ(first.Connections(), 0);
  const std::string why = "Windows programs cannot open a name that ends in \".\" or \" \"";
  EXPECT_EQ(Only(messages, "refusing to download "),
            (Strings{"refusing to download \"trailing.\": " + why,
                     "refusing to download \"space \": " + why}));
  EXPECT_EQ(tree, (Files{{"R2/good.tp", "G"}}));
}

}  // namespace
}  // namespace testing_util
