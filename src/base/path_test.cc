#include "base/path.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(JoinPath, WritesTheStylesSeparatorThroughout) {
  struct {
    std::string folder, name, posix, windows;
  } cases[] = {
      {"backups/2026-03-07T09-05-01_tp", "R2", "backups/2026-03-07T09-05-01_tp/R2",
       "backups\\2026-03-07T09-05-01_tp\\R2"},
      {"D:\\Backups/run", "cell/R2", "D:\\Backups/run/cell/R2", "D:\\Backups\\run\\cell\\R2"},
      // Nothing is cleaned: an empty name or a separator at the end of the
      // folder gives two in a row, as the texts stand.
      {"run", "", "run/", "run\\"},
      {"dest/", "a\\b", "dest//a\\b", "dest\\\\a\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.folder, c.name, kPosixPaths), c.posix);
    EXPECT_EQ(JoinPath(c.folder, c.name, kWindowsPaths), c.windows);
  }
}

TEST(StaysInside, RefusesAbsoluteNamesAndParentParts) {
  struct {
    std::string name;
    bool posix, windows;
  } cases[] = {
      {"", true, true},
      {"R1", true, true},
      {"cell/R2", true, true},
      {"a/./b", true, true},
      {"..x", true, true},
      {"x..", true, true},
      {"...", true, true},
      {"..", false, false},
      {"../x", false, false},
      {"a/../../b", false, false},
      {"a/..", false, false},
      {"/abs", false, false},
      // "\" is a separator on Windows only; on POSIX these are one name.
      {"..\\..\\escaped", true, false},
      {"\\abs", true, false},
      {"a\\..", true, false},
      // A drive, with or without its root.
      {"C:x", true, false},
      {"c:\\x", true, false},
      {"C:", true, false},
      {"1:x", true, true},
      {"R:2", true, false},
      {"cell/C:x", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StaysInside(c.name, kPosixPaths), c.posix) << c.name;
    EXPECT_EQ(StaysInside(c.name, kWindowsPaths), c.windows) << c.name;
  }
}

// Windows programs drop a "." or " " at the end of a name; POSIX keeps
// every name as written.
TEST(NamesKeptAsWritten, NamesEndingInADotOrASpace) {
  struct {
    std::string path;
    bool windows;
  } cases[] = {
      {"R1", true},     {"", true},          {"./R1", true},      {"a/../b", true},
      {".x", true},     {"R1.", false},      {"R1 ", false},      {"cell./R1", false},
      {"cell\\R1.", false}, {"a/b.c", true}, {"...", false},     {"R1/", true},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(NamesKeptAsWritten(c.path, kPosixPaths)) << c.path;
    EXPECT_EQ(NamesKeptAsWritten(c.path, kWindowsPaths), c.windows) << c.path;
  }
}

}  // namespace
}  // namespace base
