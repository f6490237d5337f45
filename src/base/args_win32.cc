#include "base/args.h"

#include <windows.h>
#include <shellapi.h>

#include "base/win32.h"

namespace base {

std::vector<std::string> CommandLine(int argc, char** argv) {
  int n = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  // Out of memory only: the C runtime's split, in the ANSI code page, is
  // what there is.
  if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(Narrow(words[i]));
  ::LocalFree(words);
  return out;
}

}  // namespace base
