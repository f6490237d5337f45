/*
 * Copies argv's words in order, unconverted, as POSIX gives them.
 */
#include "base/args.h"

namespace base {

std::vector<std::string> CommandLine(int argc, char** argv) {
  // Stops before argv[argc], the terminating null pointer.
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace base
