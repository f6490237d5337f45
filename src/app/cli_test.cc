#include "app/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

using Words = std::vector<std::string>;

std::string Join(const Words& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// What ReadOptions found, as text: each given option with its value and the
// names it came under, then "!" for a usage error, then "|" and the plain
// words.
std::string Describe(const OptionRead& read) {
  const char* names[] = {"help", "version"};
  std::string s;
  for (size_t i = 0; i < read.options.size(); ++i) {
    const OptionState& o = read.options[i];
    if (!o.by_name && !o.by_short) continue;
    s += std::string(names[i]) + "=" + (o.value ? "1" : "0") +
         (o.by_name ? "L" : "") + (o.by_short ? "S" : "") + " ";
  }
  if (read.usage_error) s += "! ";
  return s + "| " + Join(read.plain);
}

TEST(ReadOptions, ReadsSwitchesUpToThePlainWords) {
  const std::vector<Option> options = {{"help", "h", ""}, {"version", "v", ""}};
  struct {
    Words words;
    const char* read;
  } cases[] = {
      {{}, "| "},
      {{"-h"}, "help=1S | "},
      {{"--h"}, "help=1S | "},
      {{"-help"}, "help=1L | "},
      {{"--help", "-v", "add"}, "help=1L version=1S | add"},
      {{"--help=false"}, "help=0L | "},
      {{"-h", "-h=0"}, "help=0S | "},
      // Given under both names, even with false values.
      {{"-h=false", "--help=F"}, "help=0LS | "},
      // Reading stops at the first plain word; a lone "-" is one.
      {{"add", "-h"}, "| add -h"},
      {{"-", "-h"}, "| - -h"},
      // "--" ends the options and is dropped; a second one is a plain word.
      {{"--", "-h"}, "| -h"},
      {{"-v", "--", "--", "x"}, "version=1S | -- x"},
      // A word naming no option, or no truth value after "=", stops reading
      // where it stands.
      {{"-x"}, "! | -x"},
      {{"-h", "-x", "--help"}, "help=1S ! | -x --help"},
      {{"-x", "-h", "--help"}, "! | -x -h --help"},
      {{"---help"}, "! | ---help"},
      {{"-=1"}, "! | -=1"},
      {{"-H"}, "! | -H"},
      {{"--help=yes"}, "! | --help=yes"},
      {{"-h="}, "! | -h="},
      {{"-h=TRue"}, "! | -h=TRue"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Describe(ReadOptions(options, c.words)), c.read) << Join(c.words);
}

TEST(ReadOptions, TruthValues) {
  const std::vector<Option> options = {{"help", "h", ""}};
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_EQ(Describe(ReadOptions(options, {std::string("-h=") + yes})),
              "help=1S | ");
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_EQ(Describe(ReadOptions(options, {std::string("--help=") + no})),
              "help=0L | ");
}

TEST(OptionsFirst, MovesTheOptionRunInFrontOfEarlierWords) {
  struct {
    Words in;
    Words out;
  } cases[] = {
      {{}, {}},
      {{"one", "two"}, {"one", "two"}},
      {{"-h", "x"}, {"-h", "x"}},
      {{"x", "-h", "y"}, {"-h", "y", "x"}},
      {{"x", "-", "-h"}, {"-h", "x", "-"}},
      {{"x", "-h", "--", "y"}, {"-h", "x", "--", "y"}},
      // Words after "--" are never options.
      {{"x", "--", "-h"}, {"x", "--", "-h"}},
      {{"--", "-h"}, {"--", "-h"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OptionsFirst(c.in), c.out) << Join(c.in);
}

// An application whose actions log their calls, to see which one a command
// line reaches and with which words.
struct FakeApp {
  std::string calls;
  std::string out;
  Application app;

  FakeApp() {
    // Each action returns what it came to: `all` has failures.
    auto record = [this](const char* name) {
      return [this, name](const Words& words) {
        calls += std::string(calls.empty() ? "" : "; ") + name +
                 (words.empty() ? "" : " " + Join(words));
        return std::string(name) == "all" ? Outcome::kBackupFailures : Outcome::kDone;
      };
    };
    Command backup{.name = "backup", .alias = "b", .help = "Backup"};
    backup.subcommands = {
        {.name = "all", .help = "*.*", .action = record("all")},
        {.name = "tp", .help = "*.tp", .action = record("tp")}};
    app = {.name = "App",
           .usage = "usage",
           .version = "9.9",
           .author = "A",
           .email = "a@example",
           .commands = {{.name = "add",
                         .alias = "a",
                         .help = "add",
                         .action = record("add")},
                        backup,
                        {.name = "remove",
                         .alias = "r",
                         .help = "remove",
                         .action = record("remove")}},
           .print = [this](std::string_view s) { out += s; }};
  }
  std::string FirstLine() const { return out.substr(0, out.find('\n')); }
};

TEST(RunCli, RunsAtMostOneAction) {
  constexpr Outcome ok = Outcome::kDone;
  constexpr Outcome usage = Outcome::kUsageError;
  constexpr Outcome failures = Outcome::kBackupFailures;
  struct {
    Words args;
    const char* calls;
    const char* first_line;  // of the output; "" when nothing is printed
    Outcome outcome;
  } cases[] = {
      {{"app", "add", "one", "two"}, "add one two", "", ok},
      {{"app", "a"}, "add", "", ok},
      {{"app", "r"}, "remove", "", ok},
      {{"app", "b", "tp"}, "tp", "", ok},
      {{"app", "backup", "all", "x"}, "all x", "", failures},
      {{"app", "--", "add"}, "add", "", ok},
      {{"app", "b", "--", "tp"}, "tp", "", ok},
      {{"app", "add", "--help=false", "x"}, "add x", "", ok},
      {{"app", "add", "x", "--", "-h"}, "add x -- -h", "", ok},
      {{"app", "--help=0", "--version=f", "r"}, "remove", "", ok},
      // Help and errors run nothing; only the errors are usage errors.
      {{"app"}, "", "NAME:", ok},
      {{"app", "-h", "add"}, "", "NAME:", ok},
      {{"app", "-v", "add"}, "", "App version 9.9", ok},
      {{"app", "add", "-h"}, "", "NAME:", ok},
      {{"app", "add", "x", "-h"}, "", "NAME:", ok},
      {{"app", "help", "add"}, "", "NAME:", ok},
      {{"app", "b"}, "", "NAME:", ok},
      {{"app", "b", "-h", "tp"}, "", "NAME:", ok},
      {{"app", "b", "tp", "-h"}, "", "NAME:", ok},
      {{"app", "b", "help", "tp"}, "", "NAME:", ok},
      {{"app", "add", "-v"}, "", "Incorrect Usage.", usage},
      {{"app", "b", "-v", "tp"}, "", "Incorrect Usage.", usage},
      {{"app", "-x", "add"}, "", "Incorrect Usage.", usage},
      {{"app", "add", "-h", "--help"},
       "",
       "Cannot use two forms of the same flag: h help",
       usage},
      {{"app", "-h", "--help"},
       "",
       "Cannot use two forms of the same flag: h help",
       usage},
      {{"app", "ADD"}, "", "No help topic for 'ADD'", usage},
      {{"app", "-", "add"}, "", "No help topic for '-'", usage},
      {{"app", "b", "TP"}, "", "No help topic for 'TP'", usage},
      {{"app", "help", "tp"}, "", "No help topic for 'tp'", usage},
      {{"app", "b", "help", "backup"}, "", "No help topic for 'backup'", usage},
      {{"app", "help", ""}, "", "No help topic for ''", usage},
      // No invoked name at all: still the screen.
      {{}, "", "NAME:", ok},
  };
  for (const auto& c : cases) {
    FakeApp fake;
    Outcome outcome = RunCli(fake.app, c.args);
    EXPECT_EQ(fake.calls, c.calls) << Join(c.args);
    EXPECT_EQ(fake.FirstLine(), c.first_line) << Join(c.args);
    EXPECT_EQ(outcome, c.outcome) << Join(c.args);
  }
}

}  // namespace
}  // namespace app
