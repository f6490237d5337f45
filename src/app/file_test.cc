#include "app/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace app {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vornatch-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  static std::string Slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void Put(const std::string& p, const std::string& content) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  }
  static mode_t Mode(const std::string& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
  mode_t old_umask_ = 022;
};

TEST_F(FileTest, ReadWholeFileTellsMissingFromOtherFailures) {
  std::string content = "stale";
  bool missing = false;
  base::Status s = ReadWholeFile(Path("vornatch.json"), &content, &missing);
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(missing);

  fs::create_directory(Path("vornatch.json"));
  s = ReadWholeFile(Path("vornatch.json"), &content, &missing);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(missing);
  EXPECT_EQ(s.text(), "read " + Path("vornatch.json") + ": Is a directory");

  std::string big(200000, 'x');
  big[123456] = '\0';
  Put(Path("big"), big);
  ASSERT_TRUE(ReadWholeFile(Path("big"), &content, &missing).ok());
  EXPECT_EQ(content, big);
}

TEST_F(FileTest, CreateEmptyFileUsesUmaskAndNeverCutsAFile) {
  for (mode_t mask : {022, 077, 0, 027}) {
    ::umask(mask);
    std::string p = Path("f" + std::to_string(mask));
    ASSERT_TRUE(CreateEmptyFile(p).ok());
    EXPECT_EQ(Mode(p), 0666 & ~mask) << mask;
    EXPECT_EQ(Slurp(p), "");
  }
  Put(Path("x"), "keep");
  EXPECT_FALSE(CreateEmptyFile(Path("x")).ok());
  EXPECT_EQ(Slurp(Path("x")), "keep");
}

TEST_F(FileTest, ReplaceFileModes) {
  // A new file: 0644 less the umask.
  for (mode_t mask : {022, 077, 0}) {
    ::umask(mask);
    std::string p = Path("new" + std::to_string(mask));
    ASSERT_TRUE(ReplaceFile(p, "abc").ok());
    EXPECT_EQ(Slurp(p), "abc");
    EXPECT_EQ(Mode(p), 0644 & ~mask) << mask;
  }
  // An existing file keeps its mode, whatever the umask.
  ::umask(022);
  for (mode_t mode : {0600, 0666, 0640, 0400}) {
    std::string p = Path("old" + std::to_string(mode));
    Put(p, "old content that is longer");
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    ASSERT_TRUE(ReplaceFile(p, "new").ok());
    EXPECT_EQ(Slurp(p), "new");
    EXPECT_EQ(Mode(p), mode) << mode;
  }
  // Nothing but the files themselves is left.
  for (const std::string& n : Names()) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST_F(FileTest, ReplaceFileWritesThroughASymbolicLink) {
  fs::create_directory(Path("real"));
  Put(Path("real/vornatch.json"), "old");
  ASSERT_EQ(::chmod(Path("real/vornatch.json").c_str(), 0640), 0);
  fs::create_symlink("real/vornatch.json", Path("vornatch.json"));
  ASSERT_TRUE(ReplaceFile(Path("vornatch.json"), "new").ok());
  EXPECT_TRUE(fs::is_symlink(Path("vornatch.json")));
  EXPECT_EQ(Slurp(Path("real/vornatch.json")), "new");
  EXPECT_EQ(Mode(Path("real/vornatch.json")), 0640u);
  EXPECT_EQ(Names(), (std::set<std::string>{"real", "vornatch.json"}));
}

TEST_F(FileTest, FailedReplaceLeavesEverythingAsItWas) {
  // A folder in the file's place: the rename fails after a complete write.
  fs::create_directory(Path("vornatch.json"));
  base::Status s = ReplaceFile(Path("vornatch.json"), "new");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.text().find("rename"), std::string::npos) << s.text();
  EXPECT_TRUE(fs::is_directory(Path("vornatch.json")));
  EXPECT_EQ(Names(), std::set<std::string>{"vornatch.json"});

  // A missing folder: nothing can be created.
  s = ReplaceFile(Path("no/such/vornatch.json"), "new");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.text().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace app
