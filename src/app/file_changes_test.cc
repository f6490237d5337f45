// Two copies of a robot's files compared by name: what counts as added,
// changed and removed, and the order the changes come in.
#include "app/file_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

using Files = std::vector<RecordFile>;
using Changes = std::vector<FileChange>;
constexpr auto kAdded = FileChange::What::kAdded;
constexpr auto kChanged = FileChange::What::kChanged;
constexpr auto kRemoved = FileChange::What::kRemoved;

// A file whose digest is `digit` 64 times.
RecordFile F(const std::string& name, uint64_t size, char digit = 'a') {
  store::Sha256Digest d;
  d.fill(static_cast<unsigned char>(digit));
  return {name, size, d};
}

TEST(FileChangesTest, ComparedByName) {
  struct Case {
    const char* what;
    Files older, newer;
    Changes want;
  } cases[] = {
      {"nothing", {}, {}, {}},
      {"the same, listed in another order",
       {F("a.tp", 1), F("b.tp", 2)},
       {F("b.tp", 2), F("a.tp", 1)},
       {}},
      {"one of each and one the same",
       {F("same.tp", 5), F("gone.tp", 1), F("edit.tp", 3)},
       {F("new.tp", 4), F("edit.tp", 3, 'b'), F("same.tp", 5)},
       {{kChanged, "edit.tp"}, {kRemoved, "gone.tp"}, {kAdded, "new.tp"}}},
      // Either the size or the digest tells a changed file.
      {"a size alone", {F("a.tp", 1)}, {F("a.tp", 2)}, {{kChanged, "a.tp"}}},
      {"a digest alone", {F("a.tp", 1)}, {F("a.tp", 1, 'f')}, {{kChanged, "a.tp"}}},
      {"all new", {}, {F("b", 0), F("a", 0)}, {{kAdded, "a"}, {kAdded, "b"}}},
      {"all gone", {F("b", 0), F("a", 0)}, {}, {{kRemoved, "a"}, {kRemoved, "b"}}},
      // Names are bytes: letter case counts and upper case sorts first, and
      // bytes above 0x7f sort after every ASCII one.
      {"bytes",
       {F("a.tp", 1)},
       {F("\xff.tp", 1), F("A.TP", 1), F("a.tp", 1), F("\xc3\xa9.tp", 1), F("z.tp", 1)},
       {{kAdded, "A.TP"}, {kAdded, "z.tp"}, {kAdded, "\xc3\xa9.tp"}, {kAdded, "\xff.tp"}}},
      // A name listed twice was downloaded twice: the last copy stood.
      {"the last of a name counts",
       {F("a.tp", 1), F("a.tp", 2)},
       {F("a.tp", 2)},
       {}},
      {"the last of a name counts in the newer copy too",
       {F("a.tp", 2)},
       {F("a.tp", 2), F("b.tp", 0), F("a.tp", 3)},
       {{kChanged, "a.tp"}, {kAdded, "b.tp"}}},
  };
  for (const Case& c : cases) {
    FileChanges got = CompareFiles(c.older, c.newer);
    EXPECT_EQ(got.files, c.want) << c.what;
    size_t added = 0, changed = 0, removed = 0;
    for (const FileChange& f : c.want) {
      added += f.what == kAdded;
      changed += f.what == kChanged;
      removed += f.what == kRemoved;
    }
    EXPECT_EQ(got.added, added) << c.what;
    EXPECT_EQ(got.changed, changed) << c.what;
    EXPECT_EQ(got.removed, removed) << c.what;
    EXPECT_EQ(got.none(), c.want.empty()) << c.what;
  }
}

// A list taken in again holds what it was given last, nothing of before.
TEST(FileChangesTest, AListAssignedAgain) {
  FileList older({F("a.tp", 1), F("b.tp", 2), F("c.tp", 3), F("d.tp", 4)});
  const FileList newer({F("b.tp", 2)});
  EXPECT_EQ(CompareFiles(older, newer).removed, 3u);
  older.Assign({F("b.tp", 2)});
  EXPECT_TRUE(CompareFiles(older, newer).none());
  older.Assign({});
  EXPECT_EQ(CompareFiles(older, newer).files, (Changes{{kAdded, "b.tp"}}));
  older.Assign({F("longer-name-than-before.tp", 2, 'f'), F("b.tp", 3)});
  EXPECT_EQ(CompareFiles(older, newer).files,
            (Changes{{kChanged, "b.tp"}, {kRemoved, "longer-name-than-before.tp"}}));
}

// Enough entries of one name that a sort which does not keep their order
// would lose which was last.
TEST(FileChangesTest, TheLastOfManyEntriesOfOneName) {
  Files many;
  for (uint64_t size = 0; size < 100; ++size) many.push_back(F(size % 2 ? "b.tp" : "a.tp", size));
  EXPECT_TRUE(CompareFiles(many, {F("a.tp", 98), F("b.tp", 99)}).none());
  EXPECT_EQ(CompareFiles({F("b.tp", 99), F("a.tp", 98)}, many).files, Changes{});
}

}  // namespace
}  // namespace app
