#include "base/process.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/text.h"

namespace base {

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is `fd` itself: the lower
    // ones are open by now.
    int got = ::open("/dev/null", O_RDWR);
    if (got > fd) ::close(got);  // cannot happen; never hold a stray one
  }
  (void)::signal(SIGXFSZ, SIG_IGN);
  (void)::signal(SIGPIPE, SIG_IGN);

  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

size_t OpenFileLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

void ExitNow(int status) { ::_exit(status); }

// The calling thread's trace, as one line of function names. The names are
// those the executable and the libraries export (the tool is linked with
// all of its own: CMakeLists.txt), so they survive stripping; a function of
// internal linkage has none and shows as "?".
namespace {

// A longer name is cut to this many bytes, "..." included: template
// arguments can run to hundreds, and one frame must not hide the rest.
constexpr size_t kMostNameBytes = 80;

bool IsIdentifierByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// At `i` of a demangled name: the length of the word "operator" and the
// symbol after it ("operator()", "operator<<"), whose brackets open or close
// nothing; 0 elsewhere. A word operator ("operator new", a conversion) is
// the word alone: what follows it is read as usual.
size_t OperatorAt(std::string_view s, size_t i) {
  constexpr std::string_view kWord = "operator";
  if (s.substr(i, kWord.size()) != kWord) return 0;
  if (i > 0 && IsIdentifierByte(s[i - 1])) return 0;
  size_t end = i + kWord.size();
  if (end < s.size() && IsIdentifierByte(s[end])) return 0;
  // Longest first: "operator<=>" is not "operator<" and then "=>". Template
  // arguments may follow at once ("operator+<char>"); after a symbol that
  // ends in '<' the demangler puts a space before them.
  static constexpr std::string_view kSymbols[] = {
      "->*", "<=>", "<<=", ">>=", "()", "[]", "->", "<<", ">>", "<=", ">=", "==", "!=",
      "&&",  "||",  "++",  "--",  "+=", "-=", "*=", "/=", "%=", "^=", "&=", "|=", "\"\"",
      "<",   ">",   "+",   "-",   "*",  "/",  "%",  "^",  "&",  "|",  "~",  "!",  "=",  ","};
  for (std::string_view symbol : kSymbols)
    if (s.substr(end).starts_with(symbol)) return end + symbol.size() - i;
  return end - i;
}

// `demangled` as a trace shows it: namespaces, classes and the function,
// with template arguments, but without the return type, the parameter
// lists (an enclosing function's too, as a lambda's name holds it) and what
// follows them (const, &&), or ABI tags. A name these rules cannot read
// (brackets that do not pair) is kept as it is.
std::string ShortName(std::string_view demangled) {
  std::string name(demangled);
  for (size_t at; (at = name.find("[abi:")) != std::string::npos;) {
    size_t end = name.find(']', at);
    if (end == std::string::npos) break;
    name.erase(at, end + 1 - at);
  }

  std::string out;
  int depth = 0;
  size_t last_space = std::string::npos;  // in `out`, at depth 0, before any operator
  bool seen_operator = false;
  size_t operator_end = std::string::npos;  // in `out`, just after an operator's symbol
  for (size_t i = 0; i < name.size();) {
    char c = name[i];
    if (size_t len = OperatorAt(name, i); len > 0) {
      if (depth == 0) seen_operator = true;
      out.append(name, i, len);
      operator_end = out.size();
      i += len;
      continue;
    }
    if (c == '-' && i + 1 < name.size() && name[i + 1] == '>') {  // "->" in an expression
      out += "->";
      i += 2;
      continue;
    }
    if (depth == 0 && c == '(' && !out.empty() &&
        (IsIdentifierByte(out.back()) || out.back() == '>' || out.size() == operator_end)) {
      // A parameter list, as it follows a name: it and its qualifiers, up
      // to the next "::". Other brackets ("(anonymous namespace)",
      // "decltype (...)") are kept.
      int inner = 0;
      size_t j = i;
      for (; j < name.size(); ++j) {
        if (name[j] == '(') ++inner;
        if (name[j] == ')' && --inner == 0) break;
      }
      if (j == name.size()) return std::string(demangled);
      size_t next = name.find("::", j);
      i = next == std::string::npos ? name.size() : next;
      continue;
    }
    if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == '>' || c == ']' || c == '}') {
      if (--depth < 0) return std::string(demangled);
    }
    if (depth == 0 && c == ' ' && !seen_operator) last_space = out.size();
    out += c;
    ++i;
  }
  if (depth != 0) return std::string(demangled);
  // What comes before the last space, outside brackets and before an
  // operator, is a function template's return type.
  if (last_space != std::string::npos) out.erase(0, last_space + 1);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The exported name of the function that holds `pc`, shortened; "" when
// there is none (a function of internal linkage, or one in a program
// linked without its names).
std::string NameAt(void* pc) {
  Dl_info info;
  // A frame's address is where its call returns to; after a call that never
  // returns, that may already be the next function, so the byte before it
  // is looked up.
  if (::dladdr(static_cast<const char*>(pc) - 1, &info) == 0 || info.dli_sname == nullptr)
    return "";
  int status = 0;
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string name = status == 0 ? ShortName(demangled) : std::string(info.dli_sname);
  std::free(demangled);
  if (name.size() > kMostNameBytes) {
    name.resize(kMostNameBytes - 3);
    name += "...";
  }
  return name;
}

// Where a thread's calls begin: main is the last name shown, the C
// library's start of a thread or of main none.
bool IsMain(std::string_view name) { return name == "main"; }
bool IsThreadStart(std::string_view name) {
  for (std::string_view start : {"start_thread", "clone", "clone3", "__clone", "__clone3",
                                 "__libc_start_main", "__libc_start_call_main", "_start"})
    if (name == start) return true;
  return false;
}

}  // namespace

void WriteTrace() {
  constexpr int kMostFrames = 32;
  void* frames[kMostFrames];
  int n = ::backtrace(frames, kMostFrames);
  std::vector<std::string> names;
  names.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (int i = 0; i < n; ++i) names.push_back(NameAt(frames[i]));
  // Left out: this function's own frame and any above it (a sanitizer's
  // stand-in for backtrace), then the stop routine that called it.
  size_t first = 0;
  while (first < names.size() && names[first] != "base::WriteTrace") ++first;
  first = first < names.size() ? first + 1 : 1;  // without names, frame 0 is this one
  while (first < names.size() && names[first] == "base::Panic") ++first;

  std::vector<std::string> shown;
  bool whole = false;  // the frames reach where the thread's calls begin
  for (size_t i = first; i < names.size() && !whole; ++i) {
    const std::string& name = names[i];
    if (IsThreadStart(name)) {
      whole = true;
    } else if (name.empty()) {
      if (shown.empty() || shown.back() != "?") shown.push_back("?");
    } else {
      shown.push_back(name);
      whole = IsMain(name);
    }
  }
  if (!whole && n == kMostFrames) shown.push_back("...");  // deeper than that
  std::string line;
  for (const std::string& name : shown) {
    if (!line.empty()) line += " < ";
    line += name;
  }
  WriteStderr("\nthread trace: " + Printable(line) + "\n");
}

}  // namespace base
