// Finding the runs of a kind in a destination on a disk in memory: which
// folders are runs, their order, and which records count.
#include "app/run_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_env.h"

namespace app {
namespace {

using testing_util::FakeEnv;
using Names = std::vector<std::string>;

TEST(RunFoldersTest, OnlyFoldersNamedAsRunsOfTheKind) {
  FakeEnv env;
  for (const char* name : {
           "2026-12-15T02-30-00_tp",
           "2026-12-15T02-30-00_all",  // another kind
           "2026-12-15T02-30-00_tpx",
           "2026-12-15T02-30-00_TP",
           "2026-12-15T02-30-00_",
           "2026-12-15T02-30-00",
           "2026-12-15T02-30-00_tp_",
           "2026-12-15T02-30-00-tp",
           "2026-12-15 02-30-00_tp",
           "2026-12-15T02:30:00_tp",
           "x2026-12-15T02-30-00_tp",
           "02026-12-15T02-30-00_tp",  // the year is written without zeros
           "-12-15T02-30-00_tp",
           "2026-1-15T02-30-00_tp",
           "2026-12-5T02-30-00_tp",
           "2026-13-15T02-30-00_tp",
           "2026-00-15T02-30-00_tp",
           "2026-12-00T02-30-00_tp",
           "2026-12-32T02-30-00_tp",
           "2026-12-15T24-00-00_tp",
           "2026-12-15T02-60-00_tp",
           "2026-12-15T02-30-61_tp",
           "2026-12-15T02-30-+1_tp",
           "2026-12-31T23-59-60_tp",  // a leap second
           "1999-01-01T00-00-00_tp",
       })
    env.AddFolder("backups/" + std::string(name));
  env.AddFile("backups/2027-01-01T00-00-00_tp", "a file, not a run");
  env.AddFolder("backups/2026-12-15T02-30-00_tp/R1");  // not directly in it
  Names runs = {"stale"};
  ASSERT_TRUE(FindRuns(env, "backups", "tp", &runs).ok());
  EXPECT_EQ(runs, (Names{"2026-12-31T23-59-60_tp", "2026-12-15T02-30-00_tp",
                         "1999-01-01T00-00-00_tp"}));
}

// Newest first by the time the name gives, field by field: not the order of
// the names as text.
TEST(RunFoldersTest, NewestFirst) {
  FakeEnv env;
  const Names newest_first = {
      "10000-01-01T00-00-00_all", "2026-12-15T02-30-01_all", "2026-12-15T02-30-00_all",
      "2026-12-15T02-29-59_all",  "2026-12-15T01-59-59_all", "2026-12-14T23-00-00_all",
      "2026-11-30T23-00-00_all",  "2025-12-31T23-59-59_all", "999-12-31T23-59-59_all",
  };
  for (const char* name : {"2026-12-15T02-30-00_all", "999-12-31T23-59-59_all",
                           "2026-12-14T23-00-00_all", "10000-01-01T00-00-00_all",
                           "2026-12-15T02-29-59_all", "2025-12-31T23-59-59_all",
                           "2026-11-30T23-00-00_all", "2026-12-15T02-30-01_all",
                           "2026-12-15T01-59-59_all"})
    env.AddFolder("plant/backups/" + std::string(name));
  Names runs;
  ASSERT_TRUE(FindRuns(env, "plant/backups", "all", &runs).ok());
  EXPECT_EQ(runs, newest_first);
}

TEST(RunFoldersTest, ADestinationThatIsNotThereOrCannotBeListed) {
  FakeEnv env;
  Names runs = {"stale"};
  ASSERT_TRUE(FindRuns(env, "backups", "tp", &runs).ok());
  EXPECT_EQ(runs, Names{});

  env.AddFolder("backups/2026-12-15T02-30-00_tp");
  env.Fail(FakeEnv::Op::kListFolder, base::Status::Error("Permission denied"));
  base::Status st = FindRuns(env, "backups", "tp", &runs);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.text(), "list backups: Permission denied");
}

TEST(RunFoldersTest, WhatCountsAsARecord) {
  FakeEnv env;
  RunRecord written;
  written.kind = "tp";
  written.state = "complete";
  written.robots = {{"R1", "h", "complete", {}, {{"a.tp", 1, std::string(64, 'a')}}}};
  env.AddFile("b/good/vornatch-run.json", EncodeRecord(written));
  env.AddFile("b/cut/vornatch-run.json", EncodeRecord(written).substr(0, 40));
  env.AddFile("b/empty/vornatch-run.json", "");
  env.AddFile("b/unreadable/vornatch-run.json", EncodeRecord(written));
  env.AddFolder("b/none");
  env.AddFolder("b/folder/vornatch-run.json");
  env.Fail(FakeEnv::Op::kRead, base::Status::Error("Input/output error"), "unreadable");

  RunRecord got;
  ASSERT_TRUE(ReadRunRecord(env, "b", "good", &got).ok());
  EXPECT_EQ(got.state, "complete");
  ASSERT_EQ(got.robots.size(), 1u);
  EXPECT_EQ(got.robots[0].files, written.robots[0].files);
  for (const char* run : {"none", "absent"})
    EXPECT_TRUE(ReadRunRecord(env, "b", run, &got).IsNotFound()) << run;
  // There, but no record: told apart from none at all.
  for (const char* run : {"cut", "empty", "unreadable", "folder"}) {
    base::Status st = ReadRunRecord(env, "b", run, &got);
    EXPECT_FALSE(st.ok() || st.IsNotFound()) << run;
  }
  EXPECT_EQ(env.OpenHandles(), 0);
}

}  // namespace
}  // namespace app
