// FakeEnv: a disk in memory for the store (store::Env), that fails any call
// on demand, so that tests show what the tool does on a full disk, a refused
// link, a rename or a close that fails, a file system without unnamed files
// or one that folds letter case, or a power cut, without touching the real
// disk.
//
// Folders and files live in one map by path; a file is an inode that any
// number of names lead to (hard links), and none while it is unnamed.
// Paths take "/" and "\" alike, and repeated separators count as one. Its
// failures read like the system's: "No such file or directory", "File
// exists", "No space left on device", ... Safe to use from several threads.
//
// Power: what is written reaches the fake's stable storage only when it is
// flushed (a file's bytes by Sync, a folder's names by SyncFolder or a
// durable rename, everything by a FileSystem's Sync); LosePower then puts
// back what stable storage holds, as a machine that lost power would find
// it.
//
// Locks: one per offset of each lock file, held by one LockFile object at
// a time; destroying it releases its locks, as a process's end does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "store/env.h"

namespace testing_util {

class FakeEnv final : public store::Env {
 public:
  // The calls that can be made to fail.
  enum class Op {
    kMakeFolders,
    kMakeFolder,
    kRemoveFolder,
    kListFolder,
    kOpenFile,
    kRead,
    kNewFile,
    kNewUnnamedFile,
    kAppend,
    kSync,
    kClose,
    kIdentity,
    kLink,
    kSetPermissions,
    kRenameOver,
    kRenameIfFree,
    kRemoveFile,
    kIdentityAt,
    kPermissionsOf,
    kSyncFolder,
    kOpenFileSystem,
    kSyncFileSystem,
    kOpenLockFile,
    kLock,
    kLinkFile,
    kCloneFrom,
    kInfoAt,
  };

  // What a power cut keeps of what was never flushed: nothing (kNothing),
  // or the names made and renamed (kNames), with the bytes of each file as
  // last flushed (none for a file never flushed) -- the two ways a file
  // system can fail a program that skips a flush.
  enum class Unflushed { kNothing, kNames };

  FakeEnv();
  ~FakeEnv() override;

  // What the file system can do. By default it has unnamed files, refuses a
  // taken name in RenameIfFree, tells letter case apart, and has room for
  // everything.
  void SetUnnamedFiles(bool has) EXCLUDES(mu_);
  void SetRefusesTakenNames(bool refuses) EXCLUDES(mu_);
  void SetFoldsCase(bool folds) EXCLUDES(mu_);
  // Room for this many bytes of file content in all, counting every file
  // and temporary file: a write past it stores what fits and fails with
  // "No space left on device".
  void SetSpace(size_t bytes) EXCLUDES(mu_);
  // Whether a whole file system can be flushed at once (OpenFileSystem);
  // by default it can.
  void SetFlushesFileSystem(bool can) EXCLUDES(mu_);
  // Whether files can have more names (LinkFile), and how many names a file
  // may have at most; whether files can share their blocks (CloneFrom). By
  // default links are had, up to 65000 names, and clones are not.
  void SetHardLinks(bool has, size_t most_names = 65000) EXCLUDES(mu_);
  void SetClones(bool has) EXCLUDES(mu_);
  // The time InfoAt gives for the file at `path` (0 until set).
  void SetModified(const std::string& path, int64_t seconds) EXCLUDES(mu_);
  // How many names lead to the file at `path` (0 for none).
  size_t NamesOf(const std::string& path) const EXCLUDES(mu_);
  // The `skip`+1-th later call of `op` on a path that holds `path_part`
  // (any path when empty) fails with `failure` and does nothing else (a
  // close still releases its handle). Rules are tried in the order given.
  void Fail(Op op, base::Status failure, std::string path_part = "", int skip = 0)
      EXCLUDES(mu_);

  // Setting up and looking: folders (with their parents), files (the same),
  // and named files by path with their content (paths as first made, "/"
  // between names).
  void AddFolder(const std::string& path) EXCLUDES(mu_);
  void AddFile(const std::string& path, const std::string& content) EXCLUDES(mu_);
  // Something that is neither file nor folder (a FIFO, a device): OpenFile
  // refuses it, ListFolder lists it as no folder.
  void AddSpecial(const std::string& path) EXCLUDES(mu_);
  // Everything added, made and written so far is on stable storage, as if
  // flushed.
  void FlushAll() EXCLUDES(mu_);
  // A power cut: every name and byte goes back to what stable storage
  // holds, less what `unflushed` keeps. Handles open before it fail.
  void LosePower(Unflushed unflushed) EXCLUDES(mu_);
  std::map<std::string, std::string> Files() const EXCLUDES(mu_);
  std::vector<std::string> Folders() const EXCLUDES(mu_);
  // Handles not yet closed, of files and readers.
  int OpenHandles() const EXCLUDES(mu_);
  // Every call made, as "<op> <path>", in order.
  std::vector<std::string> Calls() const EXCLUDES(mu_);

  // store::Env
  base::Status MakeFolders(const std::string& path) override EXCLUDES(mu_);
  base::Status ListFolder(const std::string& path,
                          std::vector<store::FolderEntry>* entries) override EXCLUDES(mu_);
  base::Status OpenFile(const std::string& path,
                        std::unique_ptr<store::ReadableFile>* file) override EXCLUDES(mu_);
  base::Status NewFile(const std::string& path, unsigned mode,
                       std::unique_ptr<store::WritableFile>* file) override EXCLUDES(mu_);
  base::Status NewUnnamedFile(const std::string& folder,
                              std::unique_ptr<store::WritableFile>* file) override
      EXCLUDES(mu_);
  base::Status RenameOver(const std::string& from, const std::string& to, bool durable) override
      EXCLUDES(mu_);
  base::Status RenameIfFree(const std::string& from, const std::string& to, bool durable) override
      EXCLUDES(mu_);
  base::Status RemoveFile(const std::string& path) override EXCLUDES(mu_);
  base::Status IdentityAt(const std::string& path, store::FileId* id) override EXCLUDES(mu_);
  base::Status InfoAt(const std::string& path, store::FileInfo* info) override EXCLUDES(mu_);
  base::Status LinkFile(const std::string& existing, const std::string& path) override
      EXCLUDES(mu_);
  base::Status PermissionsOf(const std::string& path, store::Permissions* kept) override
      EXCLUDES(mu_);
  base::Status MakeFolder(const std::string& path) override EXCLUDES(mu_);
  base::Status RemoveFolder(const std::string& path) override EXCLUDES(mu_);
  base::Status SyncFolder(const std::string& path) override EXCLUDES(mu_);
  base::Status OpenFileSystem(const std::string& path,
                              std::unique_ptr<store::FileSystem>* fs) override EXCLUDES(mu_);
  base::Status OpenLockFile(const std::string& path, bool to_lock,
                            std::unique_ptr<store::LockFile>* file) override EXCLUDES(mu_);
  std::string ReplacedPath(const std::string& path) override { return path; }
  std::string ErrorText(int err) override;
  unsigned long ProcessId() override { return 4242; }

  // The names in failures, as the system gives them.
  static constexpr char kNoSuchFile[] = "No such file or directory";
  static constexpr char kFileExists[] = "File exists";
  static constexpr char kNoSpace[] = "No space left on device";
  static constexpr char kNotSupported[] = "Operation not supported";

 private:
  class Writer;
  class Reader;
  class Locks;
  class WholeFileSystem;
  struct Inode {
    uint64_t number = 0;
    std::string content;
    std::string flushed;  // what stable storage holds of it
    unsigned mode = 0644;
    int64_t modified = 0;
  };
  struct Entry {
    std::string path;  // as first made
    std::shared_ptr<Inode> file;  // null for a folder, unless special
    uint64_t folder_number = 0;
    bool special = false;
  };
  struct Rule {
    Op op;
    base::Status failure;
    std::string path_part;
    int skip;
  };

  // `path` with its separators made "/", repeats and a trailing one dropped.
  static std::string Normal(const std::string& path);
  // The key of `path` in entries_: Normal, folded to lower case where the
  // file system folds.
  std::string Key(const std::string& path) const REQUIRES(mu_);
  std::shared_ptr<Inode> NewInode() REQUIRES(mu_);
  std::string Parent(const std::string& key) const REQUIRES(mu_);
  bool FolderExists(const std::string& key) const REQUIRES(mu_);
  // Records the call and applies the first rule that matches it.
  base::Status Called(Op op, const std::string& path) REQUIRES(mu_);
  size_t Used() const REQUIRES(mu_);
  size_t Names(const std::shared_ptr<Inode>& inode) const REQUIRES(mu_);
  // Puts the names in the folder `key` on stable storage.
  void FlushFolder(const std::string& key) REQUIRES(mu_);
  void FlushEverything() REQUIRES(mu_);

  mutable base::Mutex mu_;
  std::map<std::string, Entry> entries_ GUARDED_BY(mu_);
  // What stable storage holds of entries_.
  std::map<std::string, Entry> flushed_entries_ GUARDED_BY(mu_);
  // Which lock file object holds each lock, by the lock file's key and the
  // offset.
  std::map<std::pair<std::string, uint64_t>, const void*> locks_ GUARDED_BY(mu_);
  std::condition_variable_any unlocked_;  // a lock was released
  // Bumped by each power cut: handles opened before it are dead.
  int power_epoch_ GUARDED_BY(mu_) = 0;
  bool flushes_file_system_ GUARDED_BY(mu_) = true;
  bool has_links_ GUARDED_BY(mu_) = true;
  size_t most_names_ GUARDED_BY(mu_) = 65000;
  bool has_clones_ GUARDED_BY(mu_) = false;
  // Every file ever made: one lives while a name or an open handle holds it.
  std::vector<std::weak_ptr<Inode>> inodes_ GUARDED_BY(mu_);
  std::vector<Rule> rules_ GUARDED_BY(mu_);
  std::vector<std::string> calls_ GUARDED_BY(mu_);
  bool has_unnamed_ GUARDED_BY(mu_) = true;
  bool refuses_taken_ GUARDED_BY(mu_) = true;
  bool folds_case_ GUARDED_BY(mu_) = false;
  size_t space_ GUARDED_BY(mu_) = SIZE_MAX;
  uint64_t next_number_ GUARDED_BY(mu_) = 1;
  int open_handles_ GUARDED_BY(mu_) = 0;
};

// The name of `op`, as Calls() gives it.
const char* OpName(FakeEnv::Op op);

}  // namespace testing_util
