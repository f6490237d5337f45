// The command-line layer: reads the words of a command line against an
// application described as data (cli_model.h). A command either runs an
// action or holds sub-commands that form a level of their own. Each level
// gets a `help` command after its own ones; the top level has the help and
// version switches, every other level and every leaf command the help switch
// only. The layer prints help screens (help.h), the version line and usage
// messages through the application's `print`, and returns what it came to
// (a usage message, or what the action it ran returned): it never ends the
// process.
#pragma once

#include <string>
#include <vector>

#include "app/cli_model.h"

namespace app {

// Reads `args` (args[0] is the invoked name) and does exactly one thing:
// prints a screen, the version line or a message, or runs one action. kDone
// for a screen or the version line, kUsageError for a usage message (a
// command line the layer does not understand: nothing was done), else what
// the action returned.
[[nodiscard]] Outcome RunCli(const Application& app, const std::vector<std::string>& args);

// What reading the option words at the front of `words` found.
struct OptionState {
  bool value = false;     // the truth value last given
  bool by_name = false;   // given under its long name
  bool by_short = false;  // given under its one-letter name
};
struct OptionRead {
  std::vector<OptionState> options = {};  // one per option, in the same order
  // Reading stopped at an option word that names no option or carries no
  // truth value; options after it were not read.
  bool usage_error = false;
  std::vector<std::string> plain;  // the words left after the options
};

// Reads option words from the front of `words` up to the first plain word
// (a lone "-" is one) or up to "--", which is dropped.
OptionRead ReadOptions(const std::vector<Option>& options,
                       const std::vector<std::string>& words);

// A leaf command also takes options after plain words: the run of words from
// the first option word up to "--" is moved in front of the words before it,
// which are kept ahead of the "--" and what follows.
std::vector<std::string> OptionsFirst(const std::vector<std::string>& words);

}  // namespace app
