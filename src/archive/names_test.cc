// The names of a Destination's runs: which names are run folders, of which
// kind and time, and that a run folder's name is read back as made.
#include "archive/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace archive {
namespace {

TEST(NamesTest, WhichNamesAreRunFolders) {
  struct Case {
    const char* name;
    bool run;
    RunTime time = {};
    const char* kind = "";
  } cases[] = {
      {"2026-12-15T02-30-00_tp", true, {2026, 12, 15, 2, 30, 0}, "tp"},
      {"2026-12-15T02-30-00_vision", true, {2026, 12, 15, 2, 30, 0}, "vision"},
      {"2026-12-31T23-59-60_all", true, {2026, 12, 31, 23, 59, 60}, "all"},  // leap second
      {"999-01-02T03-04-05_bin", true, {999, 1, 2, 3, 4, 5}, "bin"},
      {"10000-01-01T00-00-00_ls", true, {10000, 1, 1, 0, 0, 0}, "ls"},
      {"2026-12-15T02-30-00_TP", false},
      {"2026-12-15T02-30-00_tp.removing", false},
      {"2026-12-15T02-30-00_tp_", false},
      {"2026-12-15T02-30-00_", false},
      {"2026-12-15T02-30-00", false},
      {"2026-12-15T02-30-00-tp", false},
      {"2026-12-15 02-30-00_tp", false},
      {"2026-12-15T02:30:00_tp", false},
      {"x2026-12-15T02-30-00_tp", false},
      {"02026-12-15T02-30-00_tp", false},  // the year is written without zeros
      {"-12-15T02-30-00_tp", false},
      {"2026-1-15T02-30-00_tp", false},
      {"2026-12-5T02-30-00_tp", false},
      {"2026-13-15T02-30-00_tp", false},
      {"2026-00-15T02-30-00_tp", false},
      {"2026-12-00T02-30-00_tp", false},
      {"2026-12-32T02-30-00_tp", false},
      {"2026-12-15T24-00-00_tp", false},
      {"2026-12-15T02-60-00_tp", false},
      {"2026-12-15T02-30-61_tp", false},
      {"2026-12-15T02-30-+1_tp", false},
  };
  for (const Case& c : cases) {
    RunTime time;
    std::string_view kind;
    ASSERT_EQ(ParseRunFolderName(c.name, &time, &kind), c.run) << c.name;
    if (!c.run) continue;
    EXPECT_EQ(time, c.time) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(NamesTest, ARunFolderNameIsReadBackAsMade) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;  // March
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 1;
  const std::string name = RunFolderName(t, "tp");
  EXPECT_EQ(name, "2026-03-07T09-05-01_tp");
  RunTime time;
  std::string_view kind;
  ASSERT_TRUE(ParseRunFolderName(name, &time, &kind));
  EXPECT_EQ(time, (RunTime{2026, 3, 7, 9, 5, 1}));
  EXPECT_EQ(kind, "tp");
  // Later times are greater, field by field, not as text.
  EXPECT_LT((RunTime{999, 12, 31, 23, 59, 59}), (RunTime{2026, 1, 1, 0, 0, 0}));
}

}  // namespace
}  // namespace archive
