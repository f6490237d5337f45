/*
 * Reads a command line level by level. RunCli builds the top level from the Application and hands
 * the words after the invoked name to a Reader. ReadLevel appends a help command and reads the
 * level's leading options. It then does one of four things: prints a screen or the version line,
 * reports a usage error, recurses into a command's sub-commands as a new Level with only the help
 * switch, or passes the rest to RunLeaf. RunLeaf reorders the words with OptionsFirst so options
 * may follow plain words, reads them, then runs the action. outcome_ starts as kDone and changes
 * only through Usage or an action's return.
 */
#include "app/cli.h"

#include <optional>

#include "app/help.h"

namespace app {
namespace {

const Option kHelpOption{"help", "h", "show help"};
const Option kVersionOption{"version", "v", "print the version"};

// Only these exact spellings count. Anything else, including an empty value after "=", gives no
// value, which ReadOptions treats as a usage error.
std::optional<bool> TruthValue(std::string_view v) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == yes) return true;
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == no) return false;
  return std::nullopt;
}

// A lone "-" has one character, so it counts as a plain word. "--" counts as an option word, and
// ReadOptions handles it as the end marker.
bool IsOptionWord(std::string_view word) {
  return word.size() > 1 && word[0] == '-';
}

// Returns the first command whose name, or non-empty alias, equals the word, so an empty word
// never matches a command without an alias.
const Command* Find(const std::vector<Command>& commands,
                    const std::string& word) {
  for (const Command& c : commands)
    if (c.name == word || (!c.alias.empty() && c.alias == word)) return &c;
  return nullptr;
}

std::string TwoFormsMessage(const Option& o) {
  return "Cannot use two forms of the same flag: " + o.short_name + " " +
         o.name + "\n";
}

// Whether the option called `name` was given, with a true value.
bool IsSet(const std::vector<Option>& options, const OptionRead& read,
           const std::string& name) {
  // read.options is indexed like options, since ReadOptions sizes it that way; an option not given
  // keeps value false.
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].name == name) return read.options[i].value;
  return false;
}

// The first option of `options` given under both of its names, if any.
const Option* GivenTwice(const std::vector<Option>& options,
                         const OptionRead& read) {
  for (size_t i = 0; i < options.size(); ++i)
    if (read.options[i].by_name && read.options[i].by_short) return &options[i];
  return nullptr;
}

// Drops the first word; an empty vector gives an empty result rather than a start past the end.
std::vector<std::string> Tail(const std::vector<std::string>& words) {
  return std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1),
                                  words.end());
}

// One command line being read. Each level is passed by value and lives on
// the stack while its commands run, so its help command may refer to it.
class Reader {
 public:
  explicit Reader(const Application& app) : app_(app) {}

  void ReadLevel(Level level, const std::vector<std::string>& words);
  Outcome outcome() const { return outcome_; }

 private:
  void RunLeaf(const Level& level, const Command& command,
               const std::vector<std::string>& words);
  Outcome HelpTopic(const Level& level, const std::vector<std::string>& words);
  std::string LevelScreen(const Level& level) const {
    return level.top ? ApplicationScreen(level) : SetScreen(level);
  }
  void Print(const std::string& text) const { app_.print(text); }
  // A message about a command line that is not understood: a scheduled run
  // with a typo must not pass for one that did its work.
  void Usage(const std::string& text) {
    outcome_ = Outcome::kUsageError;
    Print(text);
  }

  const Application& app_;
  Outcome outcome_ = Outcome::kDone;
};

void Reader::ReadLevel(Level level, const std::vector<std::string>& words) {
  // The help command goes after the level's own commands, so Find returns an own command of the
  // same word first. Its action captures the by-value parameter by reference. This holds because
  // any action runs inside RunLeaf, called from this same ReadLevel call.
  level.commands.push_back(
      {.name = "help",
       .alias = "h",
       .help = "Shows a list of commands or help for one command",
       .args_text = "[command]",
       .action = [this, &level](const std::vector<std::string>& w) {
         return HelpTopic(level, w);
       }});

  OptionRead read = ReadOptions(level.options, words);
  // A switch given both as --help and -h is reported before an unreadable option. Below the top
  // level the message gets an extra blank line before the screen.
  if (const Option* twice = GivenTwice(level.options, read)) {
    Usage(TwoFormsMessage(*twice) + (level.top ? "" : "\n") +
          LevelScreen(level));
    return;
  }
  if (read.usage_error) {
    Usage("Incorrect Usage.\n\n" + LevelScreen(level));
    return;
  }
  if (IsSet(level.options, read, kHelpOption.name)) {
    Print(LevelScreen(level));
    return;
  }
  if (IsSet(level.options, read, kVersionOption.name)) {
    Print(VersionLine(app_.name, app_.version));
    return;
  }
  // No command word: the level's screen is printed and the outcome stays kDone.
  if (read.plain.empty()) {
    Print(LevelScreen(level));
    return;
  }
  const Command* command = Find(level.commands, read.plain[0]);
  if (!command) {
    Usage("No help topic for '" + read.plain[0] + "'\n");
    return;
  }
  std::vector<std::string> rest = Tail(read.plain);
  if (command->subcommands.empty()) {
    RunLeaf(level, *command, rest);
    return;
  }
  // Sub-levels get only the help switch, so --version is refused below the top; the version string
  // is carried down for their screens.
  ReadLevel({.display_name = level.display_name + " " + command->name,
             .full_name = level.full_name + " " + command->name,
             .help = command->help,
             .version = level.version,
             .commands = command->subcommands,
             .options = {kHelpOption}},
            rest);
}

void Reader::RunLeaf(const Level& level, const Command& command,
                     const std::vector<std::string>& words) {
  const std::vector<Option> options = {kHelpOption};
  // Example: a --help b -- c becomes --help b a -- c. So --help is read, and the plain words are b
  // a -- c.
  OptionRead read = ReadOptions(options, OptionsFirst(words));
  if (read.usage_error) {
    Usage("Incorrect Usage.\n\n" + CommandScreen(level, command));
    return;
  }
  if (const Option* twice = GivenTwice(options, read)) {
    Usage(TwoFormsMessage(*twice) + "\n" + CommandScreen(level, command));
    return;
  }
  if (IsSet(options, read, kHelpOption.name)) {
    Print(CommandScreen(level, command));
    return;
  }
  // A command without an action leaves the outcome as it was.
  if (command.action) outcome_ = command.action(read.plain);
}

// Sets the usage outcome through Usage and also returns it, because RunLeaf stores the action's
// return over outcome_.
Outcome Reader::HelpTopic(const Level& level, const std::vector<std::string>& words) {
  if (words.empty()) {
    Print(ApplicationScreen(level));
    return Outcome::kDone;
  }
  if (const Command* command = Find(level.commands, words[0])) {
    Print(CommandScreen(level, *command));
    return Outcome::kDone;
  }
  Usage("No help topic for '" + words[0] + "'\n");
  return Outcome::kUsageError;
}

}  // namespace

OptionRead ReadOptions(const std::vector<Option>& options,
                       const std::vector<std::string>& words) {
  OptionRead read;
  read.options.resize(options.size());
  size_t i = 0;
  for (; i < words.size() && IsOptionWord(words[i]); ++i) {
    std::string_view word = words[i];
    if (word == "--") {
      ++i;
      break;
    }
    // "--x=false" and "-x=false" both leave "x=false", giving name "x" and value false; "---x"
    // leaves "-x", which names no option.
    word.remove_prefix(word[1] == '-' ? 2 : 1);
    size_t eq = word.find('=');
    std::string_view name = word.substr(0, eq);
    std::optional<bool> value = true;
    if (eq != std::string_view::npos) value = TruthValue(word.substr(eq + 1));
    size_t o = 0;
    while (o < options.size() && name != options[o].name &&
           name != options[o].short_name)
      ++o;
    // Stops at the first unknown name or unreadable value without counting that word. Options
    // before it stay recorded, and plain starts with the bad word.
    if (o == options.size() || !value) {
      read.usage_error = true;
      break;
    }
    // A later occurrence overwrites the value. by_name and by_short accumulate, so GivenTwice can
    // find -h together with --help.
    read.options[o].value = *value;
    (name == options[o].name ? read.options[o].by_name
                             : read.options[o].by_short) = true;
  }
  read.plain.assign(words.begin() + static_cast<ptrdiff_t>(i), words.end());
  return read;
}

std::vector<std::string> OptionsFirst(const std::vector<std::string>& words) {
  // end is the first "--" or words.size(), and first is the first option word before it. With no
  // such word, the words come back unchanged.
  size_t end = 0;
  while (end < words.size() && words[end] != "--") ++end;
  size_t first = 0;
  while (first < end && !IsOptionWord(words[first])) ++first;
  if (first == end) return words;
  std::vector<std::string> out(words.begin() + static_cast<ptrdiff_t>(first),
                               words.begin() + static_cast<ptrdiff_t>(end));
  out.insert(out.end(), words.begin(),
             words.begin() + static_cast<ptrdiff_t>(first));
  out.insert(out.end(), words.begin() + static_cast<ptrdiff_t>(end),
             words.end());
  return out;
}

Outcome RunCli(const Application& app, const std::vector<std::string>& args) {
  Reader reader(app);
  // The author line joins author and e-mail. full_name stays empty when args is empty, and reading
  // starts after args[0].
  reader.ReadLevel(
      {.top = true,
       .display_name = app.name,
       .full_name = args.empty() ? std::string() : InvokedName(args[0]),
       .help = app.usage,
       .version = app.version,
       .author = app.author + " <" + app.email + ">",
       .commands = app.commands,
       .options = {kHelpOption, kVersionOption}},
      Tail(args));
  return reader.outcome();
}

}  // namespace app
