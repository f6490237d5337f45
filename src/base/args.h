// The command line the process was started with, as UTF-8 words, the first
// being the program's name as it was typed.
#pragma once

#include <string>
#include <vector>

namespace base {

// POSIX: argv as given. Windows: the process's UTF-16 command line split by
// the system's rules, as main's narrow argv would hold it only in the ANSI
// code page.
std::vector<std::string> CommandLine(int argc, char** argv);

}  // namespace base
