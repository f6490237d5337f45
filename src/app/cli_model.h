// The command line described as data: the application, its commands and
// switches, and the levels that reading a command line goes through. The
// reader (cli.h) builds the levels; the help screens (help.h) show them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/outcome.h"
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
  // Called with the plain words that follow the command's own word; what it
  // returns is what the command line came to. Not called for a command with
  // sub-commands.
  std::function<Outcome(const std::vector<std::string>& words)> action = {};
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

// One level of commands, as the reader reaches it and the screens show it.
struct Level {
  bool top = false;  // the application's own level
  // The application's name or the invoked name, then the command words that
  // lead to this level.
  std::string display_name = {};
  std::string full_name = {};
  std::string help = {};  // the usage text, or the holding command's help
  std::string version = {};
  std::string author = {};  // "name <e-mail>"; empty: no AUTHOR(S) section
  std::vector<Command> commands = {};  // the `help` command last
  std::vector<Option> options = {};
};

}  // namespace app
