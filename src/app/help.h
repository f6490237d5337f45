// The help screens and the version line, as text. Screens come out already
// passed through the column aligner; every line ends with a line feed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/cli_model.h"

namespace app {

// The invoked name: `arg0` after its last "/".
std::string InvokedName(std::string_view arg0);

// The long screen of a level: name, usage, version, author, commands and
// options.
std::string ApplicationScreen(const Level& level);
// The short screen of a nested level: name, usage, commands and options.
std::string SetScreen(const Level& level);
// The screen of one command of `level`: its name and usage.
std::string CommandScreen(const Level& level, const Command& command);

std::string VersionLine(std::string_view name, std::string_view version);

}  // namespace app
