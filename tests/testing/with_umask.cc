// with_umask MODE PROGRAM ARGV0 [ARG...]: runs PROGRAM with the umask MODE
// (octal), as ARGV0 with the ARGs, in this same process. Run() (run.h)
// starts every child through it: posix_spawn has no way to set the umask.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: with_umask MODE PROGRAM ARGV0 [ARG...]\n");
    return 127;
  }
  char* end = nullptr;
  long mode = std::strtol(argv[1], &end, 8);
  if (*argv[1] == '\0' || *end != '\0' || mode < 0 || mode > 0777) {
    std::fprintf(stderr, "with_umask: bad mode %s\n", argv[1]);
    return 127;
  }
  ::umask(static_cast<mode_t>(mode));
  ::execv(argv[2], argv + 3);
  std::fprintf(stderr, "with_umask: cannot run %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
