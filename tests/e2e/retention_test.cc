// Runs kept as long as asked, through the built tool against the real FTP
// server: unchanged files stored once (links to the run before, or full
// copies where the file system has no links), old runs removed by the
// project's Keep at the end of a backup and by `prune`, and the project
// file's Keep kept through every save.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/addresses.h"
#include "testing/files.h"
#include "testing/log_lines.h"
#include "testing/machine.h"
#include "testing/project_dir.h"
#include "testing/run.h"
#include "testing/script_server.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

struct Inode {
  ino_t number = 0;
  nlink_t links = 0;
};

Inode InodeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_ino, st.st_nlink};
}

// What `du -s` counts of each folder, in KiB, each file once in all of them.
std::vector<long> DiskUse(const std::vector<fs::path>& folders) {
  std::vector<std::string> argv = {"/usr/bin/du", "-sk"};
  for (const fs::path& f : folders) argv.push_back(f.string());
  RunOptions o;
  o.cwd = fs::temp_directory_path();
  RunResult r = testing_util::Run(argv[0], argv, o);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<long> kib;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) kib.push_back(std::stol(line));
  return kib;
}

RunResult Command(const ProjectDir& dir, const Strings& words, const std::string& input = "") {
  RunOptions opts;
  opts.cwd = dir.path();
  opts.stdin_text = input;
  return RunTool(words, opts);
}

// Sets the project's Keep by editing its file, as a user does.
void SetKeep(const ProjectDir& dir, int keep) {
  std::string text = ReadFile(dir.path() / "vornatch.json");
  text.insert(text.size() - 1, ",\"Keep\":" + std::to_string(keep));
  WriteFile(dir.path() / "vornatch.json", text);
}

// Three nights with one program changed on the second: every file that
// did not change is one file on the disk, whose names are in each run that
// holds it; `changes` is as ever; the second run folder takes next to no
// room of its own.
TEST(RetentionTest, UnchangedFilesAreStoredOnce) {
  const std::string big = Bytes(4 << 20, 9);
  const std::string host = Controller(kBlocks.retention_three_nights, 2);
  ProjectDir dir;
  dir.WriteProject({{"R1", host}});
  const std::vector<Files> nights = {{{"a.tp", "A"}, {"b.tp", "B1"}, {"big.tp", big}},
                                     {{"a.tp", "A"}, {"b.tp", "B2"}, {"big.tp", big}},
                                     {{"a.tp", "A"}, {"b.tp", "B2"}, {"big.tp", big}}};
  for (const Files& files : nights) {
    ScriptServer server(ScriptServer::Serving({files.begin(), files.end()}), host,
                        kControllerPort);
    RunResult r = dir.Backup("tp");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Only(LogMessages(r.err), "Unchanged files").empty()) << r.err;
  }
  const std::vector<fs::path> runs = dir.Runs();
  ASSERT_EQ(runs.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(BackupTree(runs[i]), (Files{{"R1/a.tp", "A"}, {"R1/b.tp", i ? "B2" : "B1"},
                                          {"R1/big.tp", big}}));
  auto inode = [&](size_t run, const std::string& name) { return InodeOf(runs[run] / "R1" / name); };
  for (const char* name : {"a.tp", "big.tp"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(inode(1, name).number, inode(0, name).number);
    EXPECT_EQ(inode(2, name).number, inode(0, name).number);
    EXPECT_EQ(inode(0, name).links, 3u);
  }
  EXPECT_NE(inode(1, "b.tp").number, inode(0, "b.tp").number);
  EXPECT_EQ(inode(2, "b.tp").number, inode(1, "b.tp").number);
  EXPECT_EQ(inode(0, "b.tp").links, 1u);
  EXPECT_EQ(inode(1, "b.tp").links, 2u);

  RunResult c = Command(dir, {"changes", "tp"});
  EXPECT_EQ(c.out, "R1: no changes since " + runs[1].filename().string() +
                       "\n0 of 1 robots changed since their previous backup");
  const std::vector<long> kib = DiskUse({runs[0], runs[1]});
  ASSERT_EQ(kib.size(), 2u);
  EXPECT_LE(kib[1] * 50, kib[0]) << "first " << kib[0] << " KiB, second " << kib[1] << " KiB";
}

// A file system without hard links (exFAT, through FUSE where the kernel
// has none of its own): every file is a full copy, said once a run, and
// the backups are complete.
TEST(RetentionTest, WithoutHardLinksEveryFileIsAFullCopy) {
  SKIP_FOR_WINDOWS("an exFAT volume mounted for the tool alone");
  SKIP_UNLESS_MOUNT_NAMESPACE();
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
  for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/bin/unshare",
                           "/usr/sbin/losetup"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps.sh)";
  ProjectDir dir;
  RunOptions o;
  o.cwd = dir.path();
  RunResult made = testing_util::Run("/bin/sh",
                       {"/bin/sh", "-c", "truncate -s 64M volume && /usr/sbin/mkfs.exfat volume"}, o);
  ASSERT_EQ(made.status, 0) << made.err;
  fs::create_directory(dir.path() / "backups");
  fs::create_directory(dir.path() / "seen");
  // Each run in a mount namespace of its own, the volume's tree copied out
  // before it is unmounted.
  const std::string mounted =
      "dev=$(/usr/sbin/losetup -f --show volume) || exit 90\n"
      "trap '/usr/sbin/losetup -d $dev' EXIT\n"
      "/usr/sbin/mount.exfat-fuse $dev backups >/dev/null 2>&1 || exit 90\n"
      "\"$0\" \"$@\"; status=$?\n"
      "rm -rf seen/*; cp -R backups/. seen/; umount backups; exit $status";
  ScriptServer server(ScriptServer::Serving({{"a.tp", "A"}, {"b.tp", "B"}}),
                      Controller(kBlocks.retention_no_links, 2), kControllerPort);
  dir.WriteProject({{"R1", server.address()}});
  for (int night = 0; night < 2; ++night) {
    RunResult r = dir.Backup("tp", std::chrono::seconds(60),
                             {"/usr/bin/unshare", "-m", "/bin/sh", "-c", mounted});
    if (r.status == 90) GTEST_SKIP() << "cannot mount an exFAT volume here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const Strings told = Only(LogMessages(r.err), "Unchanged files");
    if (night == 0) {
      EXPECT_TRUE(told.empty()) << r.err;
    } else {
      ASSERT_EQ(told.size(), 1u) << r.err;
      EXPECT_TRUE(std::regex_search(told[0], std::regex(": Operation not permitted$"))) << told[0];
    }
  }
  std::vector<fs::path> runs = dir.Runs("seen");
  ASSERT_EQ(runs.size(), 2u);
  for (const fs::path& run : runs) EXPECT_EQ(BackupTree(run), (Files{{"R1/a.tp", "A"}, {"R1/b.tp", "B"}}));
}

// Keep 2 over five nights, the third of which fails for one robot: at the
// end of each backup the runs beyond every robot's two newest good copies
// go, each told, and never the failed robot's last good copies.
TEST(RetentionTest, KeepTwoOverFiveNights) {
  ScriptServer good(ScriptServer::Serving({{"a.tp", "A"}}),
                    Controller(kBlocks.retention_keep, 2), kControllerPort);
  const std::string r2 = Controller(kBlocks.retention_keep, 3);
  ProjectDir dir;
  dir.WriteProject({{"R1", good.address()}, {"R2", r2}});
  SetKeep(dir, 2);
  std::vector<std::string> made;
  std::vector<Strings> removed;
  for (int night = 1; night <= 5; ++night) {
    // R2's controller is off on the third night.
    std::unique_ptr<ScriptServer> second;
    if (night != 3)
      second = std::make_unique<ScriptServer>(ScriptServer::Serving({{"b.tp", "B"}}), r2,
                                              kControllerPort);
    const std::vector<fs::path> before = dir.Runs();
    RunResult r = dir.Backup("tp");
    EXPECT_EQ(r.status, night == 3 ? 3 : 0) << night << "\n" << r.err;
    for (const fs::path& run : dir.Runs())
      if (std::find(before.begin(), before.end(), run) == before.end())
        made.push_back(run.filename().string());
    Strings lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);)
      if (line.rfind("Removed ", 0) == 0) lines.push_back(line.substr(8));
    removed.push_back(lines);
  }
  ASSERT_EQ(made.size(), 5u);
  EXPECT_EQ(removed, (std::vector<Strings>{{}, {}, {}, {made[0]}, {made[1], made[2]}}));
  Strings left;
  for (const fs::path& run : dir.Runs()) left.push_back(run.filename().string());
  EXPECT_EQ(left, (Strings{made[3], made[4]}));
}

// `prune` lists what the rule removes and why, asks, and removes on Y
// alone; N removes nothing, any other answer asks again, the end of input
// stops it. Without Keep it says so and removes nothing.
TEST(RetentionTest, PruneAsks) {
  ScriptServer server(ScriptServer::Serving({{"a.tp", "A"}}),
                      Controller(kBlocks.retention_prune, 2), kControllerPort);
  ProjectDir dir;
  dir.WriteProject({{"R1", server.address()}});
  for (int night = 0; night < 3; ++night) ASSERT_EQ(dir.Backup("tp").status, 0);
  const std::vector<fs::path> runs = dir.Runs();
  ASSERT_EQ(runs.size(), 3u);
  RunResult r = Command(dir, {"prune", "tp"});
  EXPECT_EQ(r.out, "vornatch.json sets no Keep: no run folder is removed\n");
  EXPECT_EQ(r.status, 3);

  SetKeep(dir, 1);
  const std::string listed = runs[0].filename().string() +
                             ": every robot's 1 newest good copies are newer\n" +
                             runs[1].filename().string() +
                             ": every robot's 1 newest good copies are newer\n";
  const std::string question = "Remove these 2 run folders? (Y/N)\n";
  r = Command(dir, {"prune", "tp"}, "x\nN\n");
  EXPECT_EQ(r.out, listed + question + question);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Runs().size(), 3u);
  r = Command(dir, {"prune", "tp"}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("panic: EOF\n", 0), 0u) << r.err;
  r = Command(dir, {"prune", "tp"}, "y\n");
  EXPECT_EQ(r.out, listed + question + "Removed " + runs[0].filename().string() + "\nRemoved " +
                       runs[1].filename().string() + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.Runs(), (std::vector<fs::path>{runs[2]}));
  r = Command(dir, {"prune", "tp"});
  EXPECT_EQ(r.out, "No run folder of kind tp to remove\n");
  EXPECT_EQ(r.status, 0);
}

// A project with Keep is written with it, after the robots, by every save.
TEST(RetentionTest, KeepIsKeptByEverySave) {
  ProjectDir dir;
  dir.WriteProject({{"R1", "192.0.2.1"}});
  SetKeep(dir, 7);
  const std::string before = ReadFile(dir.path() / "vornatch.json");
  RunResult r = Command(dir, {"add"}, "R2\n192.0.2.2\ny\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.path() / "vornatch.json"),
            "{\"Destination\":\"backups\",\"Version\":\"1.0.0\",\"Robots\":[{\"Name\":\"R1\","
            "\"Host\":\"192.0.2.1\"},{\"Name\":\"R2\",\"Host\":\"192.0.2.2\"}],\"Keep\":7}");
  r = Command(dir, {"remove"}, "2\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.path() / "vornatch.json"), before);
}

}  // namespace
}  // namespace testing_util
