#include "app/help.h"

#include "app/tabwriter.h"

namespace app {
namespace {

// "name, alias" as the command lists show it.
std::string CommandNames(const Command& c) {
  return c.alias.empty() ? c.name : c.name + ", " + c.alias;
}

std::string Dashed(const std::string& name) {
  return (name.size() == 1 ? "-" : "--") + name;
}

std::string CommandList(const Level& level) {
  std::string s;
  for (const Command& c : level.commands)
    s += "   " + CommandNames(c) + "\t" + c.help + "\n";
  return s;
}

std::string OptionList(const Level& level) {
  std::string s;
  for (const Option& o : level.options)
    s += "   " + Dashed(o.name) + ", " + Dashed(o.short_name) + "\t" + o.help +
         "\n";
  return s;
}

}  // namespace

std::string InvokedName(std::string_view arg0) {
  size_t slash = arg0.rfind('/');
  return std::string(slash == std::string_view::npos ? arg0
                                                     : arg0.substr(slash + 1));
}

std::string ApplicationScreen(const Level& level) {
  std::string s = "NAME:\n   " + level.display_name + " - " + level.help +
                  "\n\nUSAGE:\n   " + level.full_name +
                  " [global options] command [command options] "
                  "[arguments...]\n   \nVERSION:\n   " +
                  level.version + "\n   \n";
  if (!level.author.empty()) s += "AUTHOR(S):\n   " + level.author + " \n   \n";
  s += "COMMANDS:\n" + CommandList(level) + "   \nGLOBAL OPTIONS:\n" +
       OptionList(level) + "   \n";
  return AlignColumns(s);
}

std::string SetScreen(const Level& level) {
  return AlignColumns("NAME:\n   " + level.full_name + " - " + level.help +
                      "\n\nUSAGE:\n   " + level.full_name +
                      " command [command options] [arguments...]\n\n"
                      "COMMANDS:\n" +
                      CommandList(level) + "   \nOPTIONS:\n" +
                      OptionList(level) + "   \n");
}

std::string CommandScreen(const Level& level, const Command& command) {
  std::string full = level.full_name + " " + command.name;
  return AlignColumns("NAME:\n   " + full + " - " + command.help +
                      "\n\nUSAGE:\n   " + full + " " + command.args_text +
                      "\n");
}

std::string VersionLine(std::string_view name, std::string_view version) {
  return std::string(name) + " version " + std::string(version) + "\n";
}

}  // namespace app
