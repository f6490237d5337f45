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

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool AsksForUnnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// The mode argument is there only when the flags create a file.
mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || AsksForUnnamed(flags) ? static_cast<mode_t>(va_arg(args, int))
                                                    : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (AsksForUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static auto next = Next<int (*)(const char*, int, ...)>("open");
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (AsksForUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static auto next = Next<int (*)(const char*, int, ...)>("open64");
  return next(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (AsksForUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  return next(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  if (AsksForUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
  return next(dir, path, flags, mode);
}

}  // extern "C"
