// The list of temporary files: what it hands out when closed, and what it
// refuses then; and LocalFile's temporary files on it, removed by an
// interruption (in a child process, as the list of the process stays
// closed).
#include "ftp/temporaries.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/process.h"
#include "ftp/local_file.h"
#include "ftp/local_file_test_peer.h"

namespace ftp {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(TemporariesTest, CloseHandsOutTheFilesThatExistAndRefusesMore) {
  Temporaries t;
  ASSERT_TRUE(t.Enter("kept"));
  t.Created("kept", true);
  ASSERT_TRUE(t.Enter("never created"));
  t.Created("never created", false);
  ASSERT_TRUE(t.Enter("published"));
  t.Created("published", true);
  t.Leave("published");
  EXPECT_EQ(t.Close(), Strings{"kept"});
  EXPECT_FALSE(t.Enter("too late"));
  EXPECT_EQ(t.Close(), Strings{});
}

// A creation under way when the list closes ends before Close hands out
// the list, so the file it makes is on it.
TEST(TemporariesTest, CloseWaitsForCreationsUnderWay) {
  Temporaries t;
  ASSERT_TRUE(t.Enter("f"));
  std::atomic<bool> closing{false}, created{false};
  bool created_before_close_returned = false;
  Strings got;
  std::thread closer([&] {
    closing = true;
    got = t.Close();
    created_before_close_returned = created.load();
  });
  while (!closing.load()) std::this_thread::yield();
  created = true;
  t.Created("f", true);
  closer.join();
  EXPECT_TRUE(created_before_close_returned);
  EXPECT_EQ(got, Strings{"f"});
}

// The folder the child process works in; by name, as on Windows the
// child runs the test from its start. One per test: ctest runs the tests of
// this program side by side, each in the same working folder.
fs::path Folder() {
  return fs::absolute(std::string("temporaries-test-") +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// An interruption removes the temporary files of downloads under way, an
// open one included, and keeps published files; a download that starts
// afterwards is refused before it creates anything. (Named temporary files:
// an unnamed one is never on the list, as it goes with the process.)
TEST(TemporariesDeathTest, RemoveTemporariesLeavesOnlyPublishedFiles) {
  fs::remove_all(Folder());
  fs::create_directories(Folder());
  const std::string dir = Folder().generic_string();
  EXPECT_EXIT(
      {
        LocalFileTestPeer::AllowUnnamed(false);
        LocalFile done;
        LocalFile open;
        if (!done.CreateTemporary(dir, "done.tp").ok() || !done.Write("whole", 5).ok() ||
            !done.Publish().ok())
          base::ExitNow(10);
        if (!open.CreateTemporary(dir, "open.tp").ok() || !open.Write("part", 4).ok())
          base::ExitNow(11);
        LocalFile::RemoveTemporaries();
        LocalFile later;
        base::Status st = later.CreateTemporary(dir, "later.tp");
        if (st.ok()) base::ExitNow(12);
        base::WriteStderr(st.text() + "\n");
        base::ExitNow(0);
      },
      ::testing::ExitedWithCode(0), "the backup is being interrupted");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(Folder()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, Strings{"done.tp"});
  fs::remove_all(Folder());
}

// The process's list holds the temporary files of downloads under way
// alone: not those published (over a name, or where it was free) nor those
// closed. (Named temporary files, as above.)
TEST(TemporariesDeathTest, OnlyFilesUnderWayAreOnTheList) {
  fs::remove_all(Folder());
  fs::create_directories(Folder());
  const std::string dir = Folder().generic_string();
  EXPECT_EXIT(
      {
        LocalFileTestPeer::AllowUnnamed(false);
        LocalFile replaced;
        LocalFile free;
        LocalFile closed;
        LocalFile open;
        LocalFile::Placed placed = LocalFile::Placed::kNameTaken;
        if (!replaced.CreateTemporary(dir, "replaced.tp").ok() || !replaced.Publish().ok() ||
            !free.CreateTemporary(dir, "free.tp").ok() || !free.PublishIfFree(&placed).ok() ||
            placed != LocalFile::Placed::kYes || !closed.CreateTemporary(dir, "c.tp").ok() ||
            !closed.Close().ok() || !open.CreateTemporary(dir, "open.tp").ok())
          base::ExitNow(10);
        // By their names: the list's paths have the platform's separator.
        Strings listed;
        for (const std::string& path : Temporaries::Process().Close())
          listed.push_back(fs::path(path).filename().string());
        Strings parts;
        for (const auto& e : fs::directory_iterator(dir))
          if (e.path().extension() == ".part") parts.push_back(e.path().filename().string());
        base::ExitNow(listed == parts && parts.size() == 1 ? 0 : 11);
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(Folder());
}

}  // namespace
}  // namespace ftp
