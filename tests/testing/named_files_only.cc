// Preloaded (LD_PRELOAD) into the tool by tests that want it to meet a file
// system without unnamed files: every open asking for one (O_TMPFILE) fails
// with EOPNOTSUPP, as such a file system answers, and every other open goes
// on to the C library. The tool then keeps its downloads in named
// temporary files, which the tests can watch and find.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

namespace {

bool AsksForUnnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// The mode argument is there only when the flags create a file.
mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || AsksForUnnamed(flags) ? static_cast<mode_t>(va_arg(args, int))
                                                    : 0;
}

}  // namespace

// One open call of the C library's four: `params` ends with `int flags,
// ...`; `args` hands them on, the mode last.
#define REFUSE_UNNAMED(name, params, args)                                       \
  int name params {                                                              \
    va_list rest;                                                                \
    va_start(rest, flags);                                                       \
    mode_t mode = ModeOf(flags, rest);                                           \
    va_end(rest);                                                                \
    if (AsksForUnnamed(flags)) {                                                 \
      errno = EOPNOTSUPP;                                                        \
      return -1;                                                                 \
    }                                                                            \
    static auto next = reinterpret_cast<decltype(&name)>(::dlsym(RTLD_NEXT, #name)); \
    return next args;                                                            \
  }

extern "C" {
REFUSE_UNNAMED(open, (const char* path, int flags, ...), (path, flags, mode))
REFUSE_UNNAMED(open64, (const char* path, int flags, ...), (path, flags, mode))
REFUSE_UNNAMED(openat, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))
REFUSE_UNNAMED(openat64, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))
}
