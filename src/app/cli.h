// The command-line layer: an application and its commands described as data,
// read from the words of a command line. A command either runs an action or
// holds sub-commands that form a level of their own. Each level gets a
// `help` command after its own ones; the top level has the help and version
// switches, every other level and every leaf command the help switch only.
// The layer prints help screens, the version line and usage messages through
// the application's `print` and never fails: every outcome is a normal
// return.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"

namespace app {

// A switch, written as -name or --name under either of its two names,
// optionally followed by "=" and a truth value.
struct Option {
  std::string name = {};        // the long name
  std::string short_name = {};  // the one-letter name
  std::string help = {};
};

struct Command {
  std::string name = {};
  std::string alias = {};  // empty when the command has none
  std::string help = {};
  std::string args_text = "[arguments...]";
  // Called with the plain words that follow the command's own word. Not
  // called for a command with sub-commands.
  std::function<void(const std::vector<std::string>& words)> action = {};
  std::vector<Command> subcommands = {};
};

struct Application {
  std::string name = {};  // the display name, also in the version line
  std::string usage = {};
  std::string version = {};
  std::string author = {};
  std::string email = {};
  std::vector<Command> commands = {};
  // Where everything the layer shows goes: unbuffered standard output unless
  // a test catches it.
  std::function<void(std::string_view)> print = base::Print;
};

// Reads `args` (args[0] is the invoked name) and does exactly one thing:
// prints a screen, the version line or a message, or runs one action.
void RunCli(const Application& app, const std::vector<std::string>& args);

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
