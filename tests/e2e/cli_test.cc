// The command line as users meet it: the built tool run in a folder with a
// project file, its output compared byte for byte, tabs included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

using Words = std::vector<std::string>;

const char kProject[] =
    R"({"Destination":"d","Version":"1.0.0","Robots":null})";

std::string Join(const Words& words) {
  std::string s;
  for (const std::string& w : words) s += "[" + w + "]";
  return s;
}

// The screens, with the invoked name `n`, written line by line from their
// sections.
// clang-format off

// The first two sections of every screen.
std::string NameAndUsage(const std::string& name, const std::string& usage) {
  return "NAME:\n"
         "   " + name + "\n"
         "\n"
         "USAGE:\n"
         "   " + usage + "\n";
}

// The end of the usage and the version, on the application screens.
const char kVersionSection[] =
    "   \n"
    "VERSION:\n"
    "   1.0.0\n"
    "   \n";

std::string TopScreen(const std::string& n = "vornatch") {
  return NameAndUsage("Vornatch - Robot backups made easy by Tarnwell.",
                      n + " [global options] command [command options] [arguments...]") +
         kVersionSection +
         "AUTHOR(S):\n"
         "   Mara Lindqvist <mara.lindqvist@tarnwell.example> \n"
         "   \n"
         "COMMANDS:\n"
         "   add, a\tadd a robot to a project\n"
         "   backup, b\tBackup files on all robots\n"
         "   changes, c\tshow what changed since the previous backup\n"
         "   prune\tremove old runs beyond the project's Keep\n"
         "   verify\tcheck stored copies against their records\n"
         "   remove, r\tremove a robot from a project\n"
         "   help, h\tShows a list of commands or help for one command\n"
         "   \n"
         "GLOBAL OPTIONS:\n"
         "   --help, -h\t\tshow help\n"
         "   --version, -v\tprint the version\n"
         "   \n";
}

// A command that holds the ten kinds, each with a level of its own with the
// same screens: its word, its alias and its help text.
struct KindsCommand {
  std::string word, alias, help;
};
const KindsCommand kBackup = {"backup", "b", "Backup files on all robots"};
const KindsCommand kChanges = {"changes", "c",
                               "show what changed since the previous backup"};
const KindsCommand kPrune = {"prune", "", "remove old runs beyond the project's Keep"};
const KindsCommand kVerify = {"verify", "", "check stored copies against their records"};

// The kinds as commands, then the help option under the heading `options`:
// the end of both screens of such a level.
std::string KindsAndHelp(const std::string& options) {
  return "COMMANDS:\n"
         "   all\t\t*.*\n"
         "   tp\t\t*.tp\n"
         "   ls\t\t*.ls\n"
         "   vr\t\t*.vr\n"
         "   va\t\t*.va\n"
         "   sv\t\t*.sv\n"
         "   vision\t*.vd, *.vda, *.zip\n"
         "   app\t\t*.tp, numreg.vr, posreg.vr\n"
         "   ascii\t*.ls, *.va, *.dat, *.dg, *.xml\n"
         "   bin\t\t*.zip, *.sv, *.tp, *.vr\n"
         "   help, h\tShows a list of commands or help for one command\n"
         "   \n" +
         options + ":\n"
         "   --help, -h\tshow help\n"
         "   \n";
}

// The level's application screen (backup help, changes help).
std::string LevelAppScreen(const KindsCommand& c = kBackup, const std::string& n = "vornatch") {
  return NameAndUsage("Vornatch " + c.word + " - " + c.help,
                      n + " " + c.word + " [global options] command [command options] "
                                         "[arguments...]") +
         kVersionSection + KindsAndHelp("GLOBAL OPTIONS");
}

// The level's set screen (backup alone, backup -h; the same for changes).
std::string SetScreen(const KindsCommand& c = kBackup, const std::string& n = "vornatch") {
  return NameAndUsage(n + " " + c.word + " - " + c.help,
                      n + " " + c.word + " command [command options] [arguments...]") +
         "\n" + KindsAndHelp("OPTIONS");
}

// The screen of one command: `full` is its full name.
std::string CommandScreen(const std::string& full, const std::string& help,
                          const std::string& args = "[arguments...]") {
  return NameAndUsage(full + " - " + help, full + " " + args);
}

// clang-format on

const std::string kAdd =
    CommandScreen("vornatch add", "add a robot to a project");
const std::string kTp = CommandScreen("vornatch backup tp", "*.tp");
const char kHelpText[] = "Shows a list of commands or help for one command";
const std::string kHelp =
    CommandScreen("vornatch help", kHelpText, "[command]");
const std::string kVersion = "Vornatch version 1.0.0\n";

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_.path() / "vornatch.json", kProject);
  }
  void TearDown() override {
    // Nothing here asks for a change: the project file stays as it was.
    EXPECT_EQ(ReadFile(dir_.path() / "vornatch.json"), kProject);
  }

  RunResult Run(const Words& words, const std::string& invoked_as = "",
                const std::string& stdin_text = "") {
    RunOptions opts;
    opts.cwd = dir_.path();
    opts.stdin_text = stdin_text;
    opts.timeout = std::chrono::seconds(20);
    return RunTool(words, opts, invoked_as);
  }

  // Runs each command line and expects `out` on standard output alone and
  // exit status 0: a help screen or the version line is what was asked for.
  struct Case {
    Words words;
    std::string out;
  };
  void Expect(const std::vector<Case>& cases, int status = 0) {
    for (const Case& c : cases) {
      RunResult r = Run(c.words);
      EXPECT_EQ(r.out, c.out) << Join(c.words);
      EXPECT_EQ(r.err, "") << Join(c.words);
      EXPECT_EQ(r.status, status) << Join(c.words);
    }
  }
  // The same for command lines the tool does not understand: they did
  // nothing, so exit status 2, and a scheduled task with a typo does not
  // pass for a good run.
  void ExpectNotUnderstood(const std::vector<Case>& cases) { Expect(cases, 2); }

  TempDir dir_;
};

TEST_F(CliTest, TopLevelScreenAndVersion) {
  Expect({
      {{}, TopScreen()},
      {{"-h"}, TopScreen()},
      {{"--h"}, TopScreen()},
      {{"-help"}, TopScreen()},
      {{"--help"}, TopScreen()},
      {{"--help=true"}, TopScreen()},
      {{"help"}, TopScreen()},
      {{"h"}, TopScreen()},
      {{"--", "help"}, TopScreen()},
      // Help wins over the version and over a following command.
      {{"-v", "-h"}, TopScreen()},
      {{"-h", "add"}, TopScreen()},
      {{"-h", "backup", "tp"}, TopScreen()},
      {{"-v"}, kVersion},
      {{"--version"}, kVersion},
      {{"-version=1", "add"}, kVersion},
      {{"--help=false", "-v"}, kVersion},
      {{"--help=0", "--version=False"}, TopScreen()},
  });
}

// backup, changes, prune and verify show the same screens in the same
// shapes (prune and verify have no alias: their own word stands in).
TEST_F(CliTest, KindsLevelScreens) {
  for (const KindsCommand& c : {kBackup, kChanges, kPrune, kVerify}) {
    SCOPED_TRACE(c.word);
    const std::string alias = c.alias.empty() ? c.word : c.alias;
    Expect({
        {{c.word}, SetScreen(c)},
        {{alias}, SetScreen(c)},
        {{c.word, "-h"}, SetScreen(c)},
        {{c.word, "-h", "tp"}, SetScreen(c)},
        {{alias, "--help=T"}, SetScreen(c)},
        {{alias, "--"}, SetScreen(c)},
        {{c.word, "help"}, LevelAppScreen(c)},
        {{alias, "h"}, LevelAppScreen(c)},
        // Without the kinds: the screen of the command itself.
        {{"help", c.word}, CommandScreen("vornatch " + c.word, c.help)},
        {{"help", alias}, CommandScreen("vornatch " + c.word, c.help)},
    });
  }
}

// Standard input is closed, so a dialogue started by mistake would show its
// prompt and stop with status 2.
TEST_F(CliTest, CommandScreens) {
  const std::string help_b =
      CommandScreen("vornatch backup help", kHelpText, "[command]");
  Expect({
      {{"add", "-h"}, kAdd},
      {{"a", "--help"}, kAdd},
      {{"add", "x", "-help", "y"}, kAdd},
      {{"help", "add"}, kAdd},
      {{"h", "a", "more"}, kAdd},
      {{"remove", "-h"},
       CommandScreen("vornatch remove", "remove a robot from a project")},
      {{"help", "r"},
       CommandScreen("vornatch remove", "remove a robot from a project")},
      {{"help", "-h"}, kHelp},
      {{"help", "help"}, kHelp},
      {{"h", "h"}, kHelp},
      {{"backup", "tp", "-h"}, kTp},
      {{"b", "tp", "--help"}, kTp},
      {{"backup", "help", "tp"}, kTp},
      {{"b", "h", "tp"}, kTp},
      {{"b", "vision", "-h"},
       CommandScreen("vornatch backup vision", "*.vd, *.vda, *.zip")},
      {{"b", "help", "ascii"},
       CommandScreen("vornatch backup ascii",
                     "*.ls, *.va, *.dat, *.dg, *.xml")},
      {{"backup", "help", "-h"}, help_b},
      {{"b", "help", "h"}, help_b},
  });
}

// The kinds under changes, prune and verify, as under backup (no aliases).
TEST_F(CliTest, ChangesKindScreens) {
  for (const KindsCommand& c : {kChanges, kPrune, kVerify}) {
    SCOPED_TRACE(c.word);
    const std::string alias = c.alias.empty() ? c.word : c.alias;
    const std::string full = "vornatch " + c.word;
    const std::string tp = CommandScreen(full + " tp", "*.tp");
    const std::string help_c = CommandScreen(full + " help", kHelpText, "[command]");
    Expect({
        {{c.word, "tp", "-h"}, tp},
        {{alias, "tp", "--help"}, tp},
        {{c.word, "help", "tp"}, tp},
        {{alias, "h", "tp"}, tp},
        {{alias, "all", "-h"}, CommandScreen(full + " all", "*.*")},
        {{c.word, "bin", "x", "-h"}, CommandScreen(full + " bin", "*.zip, *.sv, *.tp, *.vr")},
        {{alias, "help", "app"}, CommandScreen(full + " app", "*.tp, numreg.vr, posreg.vr")},
        {{c.word, "help", "-h"}, help_c},
        {{alias, "help", "h"}, help_c},
    });
  }
}

TEST_F(CliTest, UsageErrors) {
  const std::string bad = "Incorrect Usage.\n\n";
  const std::string twice_h = "Cannot use two forms of the same flag: h help\n";
  ExpectNotUnderstood({
      {{"-x"}, bad + TopScreen()},
      {{"-x", "add"}, bad + TopScreen()},
      {{"---help"}, bad + TopScreen()},
      {{"--help=yes"}, bad + TopScreen()},
      {{"-h="}, bad + TopScreen()},
      {{"backup", "-v"}, bad + SetScreen()},
      {{"b", "-h=2", "tp"}, bad + SetScreen()},
      {{"add", "-x"}, bad + kAdd},
      {{"add", "-v"}, bad + kAdd},
      {{"add", "one", "--version"}, bad + kAdd},
      {{"b", "tp", "--help=maybe"}, bad + kTp},
      {{"help", "-x"}, bad + kHelp},
      // One option under both names: no empty line at the top level, one
      // below it.
      {{"-h", "--help"}, twice_h + TopScreen()},
      {{"-h=false", "--help=false"}, twice_h + TopScreen()},
      {{"-v", "--version"},
       "Cannot use two forms of the same flag: v version\n" + TopScreen()},
      {{"-version", "-h", "--v"},
       "Cannot use two forms of the same flag: v version\n" + TopScreen()},
      {{"backup", "-h", "--help"}, twice_h + "\n" + SetScreen()},
      {{"add", "-h", "--help"}, twice_h + "\n" + kAdd},
      {{"b", "tp", "--help", "-h=0"}, twice_h + "\n" + kTp},
      // Both faults at once: a level reports the two forms, a leaf command
      // the usage error.
      {{"-h", "--help", "-x"}, twice_h + TopScreen()},
      {{"b", "-h", "--help", "-x"}, twice_h + "\n" + SetScreen()},
      {{"add", "-h", "--help", "-x"}, bad + kAdd},
      {{"b", "help", "-x"},
       bad + CommandScreen("vornatch backup help", kHelpText, "[command]")},
      // The same under changes.
      {{"changes", "-v"}, bad + SetScreen(kChanges)},
      {{"c", "-h=2", "tp"}, bad + SetScreen(kChanges)},
      {{"c", "tp", "--help=maybe"},
       bad + CommandScreen("vornatch changes tp", "*.tp")},
      {{"c", "tp", "-x"}, bad + CommandScreen("vornatch changes tp", "*.tp")},
      {{"changes", "-h", "--help"}, twice_h + "\n" + SetScreen(kChanges)},
      {{"c", "-h", "--help", "-x"}, twice_h + "\n" + SetScreen(kChanges)},
      {{"c", "tp", "--help", "-h=0"},
       twice_h + "\n" + CommandScreen("vornatch changes tp", "*.tp")},
      {{"c", "help", "-x"},
       bad + CommandScreen("vornatch changes help", kHelpText, "[command]")},
      // And under prune.
      {{"prune", "-v"}, bad + SetScreen(kPrune)},
      {{"prune", "tp", "-x"}, bad + CommandScreen("vornatch prune tp", "*.tp")},
      {{"prune", "-h", "--help"}, twice_h + "\n" + SetScreen(kPrune)},
      // And under verify.
      {{"verify", "-v"}, bad + SetScreen(kVerify)},
      {{"verify", "tp", "-x"}, bad + CommandScreen("vornatch verify tp", "*.tp")},
      {{"verify", "-h", "--help"}, twice_h + "\n" + SetScreen(kVerify)},
      {{"verify", "tp", "--help", "-h=0"},
       twice_h + "\n" + CommandScreen("vornatch verify tp", "*.tp")},
  });
}

TEST_F(CliTest, NoHelpTopic) {
  ExpectNotUnderstood({
      {{"restore"}, "No help topic for 'restore'\n"},
      {{"ADD"}, "No help topic for 'ADD'\n"},
      {{"backup", "ALL"}, "No help topic for 'ALL'\n"},
      {{"b", "add"}, "No help topic for 'add'\n"},
      {{"help", "restore", "x"}, "No help topic for 'restore'\n"},
      {{"h", "extra"}, "No help topic for 'extra'\n"},
      {{"help", "tp"}, "No help topic for 'tp'\n"},
      {{"b", "help", "backup"}, "No help topic for 'backup'\n"},
      {{"help", ""}, "No help topic for ''\n"},
      {{""}, "No help topic for ''\n"},
      {{"x y\t%v"}, "No help topic for 'x y\t%v'\n"},
      // A lone "-" is a plain word; after "--" so is everything.
      {{"-"}, "No help topic for '-'\n"},
      {{"--", "-h"}, "No help topic for '-h'\n"},
      {{"b", "--", "-h"}, "No help topic for '-h'\n"},
      {{"help", "--", "-h"}, "No help topic for '-h'\n"},
      // Typos in a scheduled task's arguments.
      {{"backup", "al"}, "No help topic for 'al'\n"},
      {{"backpu", "all"}, "No help topic for 'backpu'\n"},
      {{"changes", "ALL"}, "No help topic for 'ALL'\n"},
      {{"c", "backup"}, "No help topic for 'backup'\n"},
      {{"c", "b"}, "No help topic for 'b'\n"},
      {{"changes", "--", "-h"}, "No help topic for '-h'\n"},
      {{"changes", "help", "changes"}, "No help topic for 'changes'\n"},
      {{"change", "all"}, "No help topic for 'change'\n"},
      {{"C", "all"}, "No help topic for 'C'\n"},
      {{"prune", "ALL"}, "No help topic for 'ALL'\n"},
      {{"p", "all"}, "No help topic for 'p'\n"},  // no alias
      {{"verify", "ALL"}, "No help topic for 'ALL'\n"},
      {{"v", "all"}, "No help topic for 'v'\n"},  // no alias
      {{"verify", "help", "verify"}, "No help topic for 'verify'\n"},
  });
  // The help option after a topic is still the help command's own.
  Expect({{{"help", "-", "-h"}, kHelp}});
}

TEST_F(CliTest, InvokedNameIsTheLastPartOfArgumentZero) {
  struct {
    std::string invoked_as;
    std::string name;
  } cases[] = {
      {"/some/dir/vornatch", "vornatch"},
      {"vornatch", "vornatch"},
      {"C:\\x\\v.exe", "C:\\x\\v.exe"},
      {"./a\\b/v.exe", "v.exe"},
      {"../tools/Vornatch-1.0", "Vornatch-1.0"},
  };
  for (const auto& c : cases) {
    const std::string& n = c.name;
    struct {
      Words words;
      std::string out;
    } screens[] = {
        {{}, TopScreen(n)},
        {{"b", "h"}, LevelAppScreen(kBackup, n)},
        {{"b"}, SetScreen(kBackup, n)},
        {{"c", "h"}, LevelAppScreen(kChanges, n)},
        {{"c"}, SetScreen(kChanges, n)},
        {{"c", "tp", "-h"}, CommandScreen(n + " changes tp", "*.tp")},
        {{"verify", "help"}, LevelAppScreen(kVerify, n)},
        {{"b", "tp", "-h"}, CommandScreen(n + " backup tp", "*.tp")},
        {{"a", "-h"}, CommandScreen(n + " add", "add a robot to a project")},
        {{"-v"}, kVersion},
    };
    for (const auto& s : screens) {
      RunResult r = Run(s.words, c.invoked_as);
      EXPECT_EQ(r.out, s.out) << c.invoked_as << " " << Join(s.words);
      EXPECT_EQ(r.status, 0);
    }
  }
}

const char kNoRobots[] =
    "Your project does not have any robots. Please run `Vornatch add` to add "
    "one.\n";

// The actions run, whatever words follow their command.
TEST_F(CliTest, AddAndRemoveRunTheirDialogues) {
  for (const Words& words :
       {Words{"add", "one", "two"}, Words{"a", "--help=false", "x"}}) {
    RunResult r = Run(words, "", "R1\n10.0.0.1\ny\n");
    EXPECT_EQ(
        r.out.rfind("Please provide a name for the robot (e.g. R1):\n", 0), 0u)
        << Join(words) << r.out;
    EXPECT_EQ(r.status, 0) << Join(words);
    EXPECT_EQ(ReadFile(dir_.path() / "vornatch.json"),
              R"({"Destination":"d","Version":"1.0.0","Robots":)"
              R"([{"Name":"R1","Host":"10.0.0.1"}]})")
        << Join(words);
    WriteFile(dir_.path() / "vornatch.json", kProject);
  }
  Expect({
      {{"remove", "extra"}, kNoRobots},
      {{"r", "--help=0"}, kNoRobots},
  });
}

TEST_F(CliTest, BackupKindsReachTheBackupRun) {
  Expect({
      {{"backup", "tp"}, kNoRobots},
      {{"b", "all", "one", "two"}, kNoRobots},
      {{"b", "--", "bin"}, kNoRobots},
      {{"b", "vision", "--help=false"}, kNoRobots},
  });
}

// In a project without robots changes says so as backup does, whatever
// the Destination holds.
TEST_F(CliTest, ChangesKindsReachTheirAction) {
  Expect({
      {{"changes", "tp"}, kNoRobots},
      {{"c", "all", "one", "two"}, kNoRobots},
      {{"c", "--", "bin"}, kNoRobots},
      {{"c", "vision", "--help=false"}, kNoRobots},
  });
}

// verify needs no robots in the project, only its Destination: the records
// name the robots that were backed up. This one holds no run.
TEST_F(CliTest, VerifyKindsReachTheirAction) {
  Expect({
      {{"verify", "tp"}, "No backup of kind tp in d"},
      {{"verify", "all", "one", "two"}, "No backup of kind all in d"},
      {{"verify", "--", "bin"}, "No backup of kind bin in d"},
  }, 3);
}

}  // namespace
}  // namespace testing_util
