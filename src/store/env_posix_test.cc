// The POSIX disk itself: what only a real file system shows (permission
// bits and the file-creation mask, symbolic links, unnamed files and the
// links that name them, renames that refuse a taken name, FIFOs and
// devices, locks that other processes hold). Faults are shown through the
// fake disk elsewhere.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/env.h"
#include "store/whole_file.h"
#include "testing/files.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::WriteFile;

class EnvPosixTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  static mode_t Mode(const std::string& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      names.insert(e.path().filename().string());
    return names;
  }

  Env& env_ = Env::Default();
  testing_util::TempDir dir_;
  mode_t old_umask_ = 022;
};

TEST_F(EnvPosixTest, NewFilesTakeTheirModeLessTheMask) {
  for (mode_t mask : {022, 077, 0, 027}) {
    ::umask(mask);
    std::string p = Path("empty" + std::to_string(mask));
    ASSERT_TRUE(CreateEmptyFile(env_, p).ok());
    EXPECT_EQ(Mode(p), 0666 & ~mask) << mask;
    p = Path("saved" + std::to_string(mask));
    ASSERT_TRUE(ReplaceFile(env_, p, "abc").ok());
    EXPECT_EQ(ReadFile(p), "abc");
    EXPECT_EQ(Mode(p), 0644 & ~mask) << mask;
  }
}

TEST_F(EnvPosixTest, AReplacedFileKeepsItsModeAndItsLink) {
  for (mode_t mode : {0600, 0666, 0640, 0400}) {
    std::string p = Path("old" + std::to_string(mode));
    WriteFile(p, "old content that is longer");
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    ASSERT_TRUE(ReplaceFile(env_, p, "new").ok());
    EXPECT_EQ(ReadFile(p), "new");
    EXPECT_EQ(Mode(p), mode) << mode;
  }
  fs::create_directory(Path("real"));
  WriteFile(Path("real/vornatch.json"), "old");
  ASSERT_EQ(::chmod(Path("real/vornatch.json").c_str(), 0640), 0);
  fs::create_symlink("real/vornatch.json", Path("vornatch.json"));
  ASSERT_TRUE(ReplaceFile(env_, Path("vornatch.json"), "new").ok());
  EXPECT_TRUE(fs::is_symlink(Path("vornatch.json")));
  EXPECT_EQ(ReadFile(Path("real/vornatch.json")), "new");
  EXPECT_EQ(Mode(Path("real/vornatch.json")), 0640u);
  // Nothing but the files themselves is left.
  for (const std::string& n : Names()) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST_F(EnvPosixTest, AFolderInTheFilesPlace) {
  fs::create_directory(Path("vornatch.json"));
  std::string content;
  base::Status st = ReadWholeFile(env_, Path("vornatch.json"), &content);
  EXPECT_EQ(st.text(), "read " + Path("vornatch.json") + ": Is a directory");
  st = ReplaceFile(env_, Path("vornatch.json"), "new");
  EXPECT_EQ(st.text().rfind("rename ", 0), 0u) << st.text();
  EXPECT_EQ(Names(), std::set<std::string>{"vornatch.json"});
  EXPECT_TRUE(ReadWholeFile(env_, Path("no/such"), &content).IsNotFound());
}

// An unnamed file is in no folder until a link names it; a link refuses a
// taken name, and every name leads to the file's identity.
TEST_F(EnvPosixTest, UnnamedFilesAndTheirLinks) {
  std::unique_ptr<WritableFile> file;
  base::Status st = env_.NewUnnamedFile(dir_.Path(), &file);
  if (st.IsNotSupported()) GTEST_SKIP() << "this file system has no unnamed files";
  ASSERT_TRUE(st.ok()) << st.text();
  ASSERT_TRUE(file->Append("whole").ok());
  EXPECT_TRUE(Names().empty());
  WriteFile(Path("taken"), "x");
  EXPECT_TRUE(file->Link(Path("taken")).IsAlreadyExists());
  ASSERT_TRUE(file->Link(Path("a.tp")).ok());
  FileId open_id, named_id;
  ASSERT_TRUE(file->Identity(&open_id).ok());
  ASSERT_TRUE(file->Close().ok());
  ASSERT_TRUE(env_.IdentityAt(Path("a.tp"), &named_id).ok());
  EXPECT_EQ(open_id, named_id);
  EXPECT_EQ(ReadFile(Path("a.tp")), "whole");
  EXPECT_TRUE(env_.IdentityAt(Path("none"), &named_id).IsNotFound());
}

TEST_F(EnvPosixTest, RenameIfFreeRefusesATakenName) {
  WriteFile(Path("from"), "new");
  WriteFile(Path("to"), "old");
  EXPECT_TRUE(env_.RenameIfFree(Path("from"), Path("to"), false).IsAlreadyExists());
  EXPECT_EQ(ReadFile(Path("to")), "old");
  ASSERT_TRUE(env_.RenameIfFree(Path("from"), Path("free"), false).ok());
  EXPECT_EQ(Names(), (std::set<std::string>{"free", "to"}));
  std::unique_ptr<WritableFile> file;
  EXPECT_TRUE(env_.NewFile(Path("to"), 0666, &file).IsAlreadyExists());
}

// What is no file to read is refused at once: opening a FIFO to read
// waits for a writer, and reading a device may never end. A hang here is a
// fault, which the test's time limit shows.
TEST_F(EnvPosixTest, OpenFileRefusesWhatIsNoFileToRead) {
  if (::mkfifo(Path("fifo").c_str(), 0600) != 0)
    GTEST_SKIP() << "no FIFO on this file system: " << ::strerror(errno);
  const std::vector<std::string> refused = {Path("fifo"), "/dev/null", "/dev/zero"};
  for (const std::string& path : refused) {
    std::unique_ptr<ReadableFile> file;
    base::Status st = env_.OpenFile(path, &file);
    EXPECT_EQ(st.text(), "not a regular file") << path;
    EXPECT_FALSE(st.IsNotFound() || st.IsAlreadyExists() || st.IsNotSupported()) << path;
    EXPECT_EQ(file, nullptr) << path;
  }

  // A folder still opens, and its read fails; a file reads as ever.
  fs::create_directory(Path("folder"));
  std::unique_ptr<ReadableFile> file;
  ASSERT_TRUE(env_.OpenFile(Path("folder"), &file).ok());
  char buf[16];
  size_t got = 0;
  EXPECT_EQ(file->Read(buf, sizeof buf, &got).text(), "Is a directory");
  WriteFile(Path("file"), "content");
  ASSERT_TRUE(env_.OpenFile(Path("file"), &file).ok());
  ASSERT_TRUE(file->Read(buf, sizeof buf, &got).ok());
  EXPECT_EQ(std::string(buf, got), "content");
  ASSERT_TRUE(file->Read(buf, sizeof buf, &got).ok());
  EXPECT_EQ(got, 0u);
}

// InfoAt tells a plain file from everything else it may find in its
// place, a link to a plain file included (it is not followed).
TEST_F(EnvPosixTest, InfoAtTellsAPlainFile) {
  WriteFile(Path("file"), "content");
  fs::create_directory(Path("folder"));
  fs::create_symlink("file", Path("link"));
  FileInfo info;
  ASSERT_TRUE(env_.InfoAt(Path("file"), &info).ok());
  EXPECT_TRUE(info.regular);
  EXPECT_EQ(info.size, 7u);
  for (const char* other : {"folder", "link"}) {
    ASSERT_TRUE(env_.InfoAt(Path(other), &info).ok()) << other;
    EXPECT_FALSE(info.regular) << other;
  }
  ASSERT_TRUE(env_.InfoAt("/dev/null", &info).ok());
  EXPECT_FALSE(info.regular);
}

// A run's folder is its own only if making it fails whatever has the name.
// A socket cannot even be opened (ENXIO): it is no file to read either.
TEST_F(EnvPosixTest, OpenFileRefusesASocket) {
  const std::string path = Path("socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) GTEST_SKIP() << "temporary folder's path too long";
  path.copy(addr.sun_path, path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  std::unique_ptr<ReadableFile> file;
  base::Status st = env_.OpenFile(path, &file);
  ::close(fd);
  EXPECT_EQ(st.text(), "not a regular file");
}

TEST_F(EnvPosixTest, MakeFolderMakesOneFolderOfItsOwn) {
  ASSERT_TRUE(env_.MakeFolder(Path("run")).ok());
  EXPECT_TRUE(fs::is_directory(Path("run")));
  WriteFile(Path("file"), "x");
  fs::create_symlink("nowhere", Path("dangling"));
  for (const char* name : {"run", "file", "dangling"})
    EXPECT_TRUE(env_.MakeFolder(Path(name)).IsAlreadyExists()) << name;
  EXPECT_TRUE(env_.MakeFolder(Path("none/run")).IsNotFound());  // one folder, never its parent

  WriteFile(Path("run/a"), "x");
  EXPECT_FALSE(env_.RemoveFolder(Path("run")).ok());  // not empty
  EXPECT_EQ(ReadFile(Path("run/a")), "x");
  fs::remove(Path("run/a"));
  ASSERT_TRUE(env_.RemoveFolder(Path("run")).ok());
  EXPECT_FALSE(fs::exists(Path("run")));
  EXPECT_TRUE(env_.RemoveFolder(Path("run")).IsNotFound());
}

TEST_F(EnvPosixTest, FileSystemsAndFoldersAreFlushed) {
  WriteFile(Path("a"), "x");
  std::unique_ptr<FileSystem> file_system;
  ASSERT_TRUE(env_.OpenFileSystem(dir_.Path(), &file_system).ok());
  EXPECT_TRUE(file_system->Sync().ok());
  EXPECT_TRUE(env_.SyncFolder(dir_.Path()).ok());
  EXPECT_TRUE(env_.OpenFileSystem(Path("none"), &file_system).IsNotFound());
  EXPECT_TRUE(env_.SyncFolder(Path("none")).IsNotFound());
}

// Open file description locks, or why not ("" where there are).
std::string NoLocksHere(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return ::strerror(errno);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  std::string why = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 ? "" : ::strerror(errno);
  ::close(fd);
  return why;
}

// Two LockFiles of one process are two holders, each lock one byte of its
// own; the file itself is never written.
TEST_F(EnvPosixTest, TwoLockFilesOfOneProcessAreTwoHolders) {
  const std::string path = Path("lock");
  if (std::string why = NoLocksHere(path); !why.empty())
    GTEST_SKIP() << "no open file description locks: " << why;
  std::unique_ptr<LockFile> a, b;
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/true, &a).ok());
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/true, &b).ok());
  bool got = false, held = false;
  ASSERT_TRUE(a->Lock(7, /*wait=*/false, &got).ok());
  EXPECT_TRUE(got);
  ASSERT_TRUE(b->Lock(7, /*wait=*/false, &got).ok());
  EXPECT_FALSE(got);
  ASSERT_TRUE(b->HeldElsewhere(7, &held).ok());
  EXPECT_TRUE(held);
  ASSERT_TRUE(a->HeldElsewhere(7, &held).ok());
  EXPECT_FALSE(held) << "a holder's own lock is not another's";
  // The next byte is another lock.
  ASSERT_TRUE(b->Lock(8, /*wait=*/false, &got).ok());
  EXPECT_TRUE(got);
  ASSERT_TRUE(a->HeldElsewhere(8, &held).ok());
  EXPECT_TRUE(held);

  ASSERT_TRUE(a->Unlock(7).ok());
  ASSERT_TRUE(b->HeldElsewhere(7, &held).ok());
  EXPECT_FALSE(held);
  ASSERT_TRUE(b->Lock(7, /*wait=*/false, &got).ok());
  EXPECT_TRUE(got);

  // Destroyed, a holder's locks are free.
  b.reset();
  ASSERT_TRUE(a->Lock(8, /*wait=*/false, &got).ok());
  EXPECT_TRUE(got);
  EXPECT_EQ(fs::file_size(path), 0u);
}

// Whether the kernel lists a Lock waiting for a lock of the file with
// inode `ino` at `offset`.
bool Waiting(ino_t ino, uint64_t offset) {
  const std::string range = ":" + std::to_string(ino) + " " + std::to_string(offset) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && (line + " ").find(range) != std::string::npos)
      return true;
  return false;
}

// A waiting Lock waits while another holds the lock, and gets it once the
// holder lets go; the kernel's list of locks tells when it waits.
TEST_F(EnvPosixTest, AWaitingLockWaitsForTheHolder) {
  const std::string path = Path("lock");
  if (std::string why = NoLocksHere(path); !why.empty())
    GTEST_SKIP() << "no open file description locks: " << why;
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see a waiting lock in";
  std::unique_ptr<LockFile> holder, waiter;
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/true, &holder).ok());
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/true, &waiter).ok());
  bool got = false;
  ASSERT_TRUE(holder->Lock(7, /*wait=*/false, &got).ok());
  ASSERT_TRUE(got);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);

  std::atomic<bool> returned{false};
  base::Status waited;
  bool taken = false;
  std::thread waiting([&] {
    waited = waiter->Lock(7, /*wait=*/true, &taken);
    returned.store(true);
  });
  while (!returned.load() && !Waiting(st.st_ino, 7))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool returned_while_held = returned.load();
  EXPECT_TRUE(holder->Unlock(7).ok());
  // Closed too: a faulty Unlock fails the test above rather than hang this
  // one.
  holder.reset();
  waiting.join();
  EXPECT_FALSE(returned_while_held) << waited.text();
  EXPECT_TRUE(waited.ok()) << waited.text();
  EXPECT_TRUE(taken);
  std::unique_ptr<LockFile> asker;
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/false, &asker).ok());
  bool held = false;
  ASSERT_TRUE(asker->HeldElsewhere(7, &held).ok());
  EXPECT_TRUE(held);
}

// Only asking: a missing lock file is not made, and no right to write it
// is needed.
TEST_F(EnvPosixTest, AskingOnlyNeverMakesTheLockFile) {
  const std::string path = Path("lock");
  if (std::string why = NoLocksHere(Path("probe")); !why.empty())
    GTEST_SKIP() << "no open file description locks: " << why;
  std::unique_ptr<LockFile> asker, holder;
  EXPECT_TRUE(env_.OpenLockFile(path, /*to_lock=*/false, &asker).IsNotFound());
  EXPECT_EQ(asker, nullptr);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(env_.OpenLockFile(Path("none/lock"), /*to_lock=*/true, &holder).IsNotFound());

  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/true, &holder).ok());
  EXPECT_TRUE(fs::is_regular_file(path));
  bool got = false, held = true;
  ASSERT_TRUE(holder->Lock(3, /*wait=*/false, &got).ok());
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);  // shows nothing as root
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/false, &asker).ok());
  ASSERT_TRUE(asker->HeldElsewhere(3, &held).ok());
  EXPECT_TRUE(held);
  ASSERT_TRUE(asker->HeldElsewhere(4, &held).ok());
  EXPECT_FALSE(held);
  holder.reset();
  ASSERT_TRUE(asker->HeldElsewhere(3, &held).ok());
  EXPECT_FALSE(held);
}

// A child process that holds one lock until it is killed, told through
// pipes: it is ready once it has written a byte, and holds on while it
// waits for one. Always killed and reaped at the end.
class LockingChild {
 public:
  explicit LockingChild(const std::string& path) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    const char* p = path.c_str();
    pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls from here: the parent has threads.
      ::close(ready[0]);
      ::close(hold[1]);
      int fd = ::open(p, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 7;
      fl.l_len = 1;
      char locked = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? '1' : '0';
      if (::write(ready[1], &locked, 1) != 1) ::_exit(1);
      char c;
      // Returns only once the parent is gone.
      while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    ready_ = ready[0];
    hold_ = hold[1];
    pid_ = pid;
  }
  ~LockingChild() {
    Kill();
    if (ready_ >= 0) ::close(ready_);
    if (hold_ >= 0) ::close(hold_);
  }
  LockingChild(const LockingChild&) = delete;
  LockingChild& operator=(const LockingChild&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether the child took the lock; false also when it died first.
  bool Locked() {
    char c = 0;
    ssize_t n;
    do n = ::read(ready_, &c, 1);
    while (n < 0 && errno == EINTR);
    return n == 1 && c == '1';
  }
  // Kills the child outright and reaps it; whether SIGKILL ended it.
  bool Kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t reaped;
    do reaped = ::waitpid(pid_, &status, 0);
    while (reaped < 0 && errno == EINTR);
    pid_ = -1;
    return reaped > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1, hold_ = -1;
};

// What tells a live run from a killed one: another process's lock is seen
// as held, and is free once that process is killed outright.
TEST_F(EnvPosixTest, AKilledProcessHoldsNoLock) {
  const std::string path = Path("lock");
  if (std::string why = NoLocksHere(path); !why.empty())
    GTEST_SKIP() << "no open file description locks: " << why;
  LockingChild child(path);
  ASSERT_TRUE(child.started()) << "no pipe or no fork";
  ASSERT_TRUE(child.Locked());
  // Opened after the fork: the child holds no copy of these.
  std::unique_ptr<LockFile> asker, mine;
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/false, &asker).ok());
  ASSERT_TRUE(env_.OpenLockFile(path, /*to_lock=*/true, &mine).ok());
  bool held = false, got = true;
  ASSERT_TRUE(asker->HeldElsewhere(7, &held).ok());
  EXPECT_TRUE(held);
  ASSERT_TRUE(mine->Lock(7, /*wait=*/false, &got).ok());
  EXPECT_FALSE(got);

  ASSERT_TRUE(child.Kill());
  ASSERT_TRUE(asker->HeldElsewhere(7, &held).ok());
  EXPECT_FALSE(held);
  ASSERT_TRUE(mine->Lock(7, /*wait=*/false, &got).ok());
  EXPECT_TRUE(got);
  ASSERT_TRUE(asker->HeldElsewhere(7, &held).ok());
  EXPECT_TRUE(held);
}

}  // namespace
}  // namespace store
