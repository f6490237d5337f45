// The list of temporary files: what it hands out when closed, and what it
// refuses then.
#include "store/temporaries.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace store {
namespace {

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

}  // namespace
}  // namespace store
