/*
 * Keeps a whole file system in memory for tests. entries_ maps each key (the normalized path,
 * lowercased when case folds) to an Entry holding the path as spelled and, for a file, an inode
 * shared by all its hard-link names and open writers. What survives a crash is kept in two places:
 * flushed_entries_ holds the names and each inode's flushed field holds the content that LosePower
 * keeps. Every operation, including those of the Writer, Reader and Locks handles, takes mu_ and
 * first goes through Called, which logs it and applies the failure rules queued by Fail.
 */
#include "testing/fake_env.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace testing_util {
namespace {

using base::Status;

// Returns the part after the last '/', or the whole path when it has none: "a/b/c.tp" gives
// "c.tp".
std::string LastName(const std::string& path) {
  size_t sep = path.rfind('/');
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

// Gives each Op the name it has in the Calls() log. "?" covers a value outside the enum.
const char* OpName(FakeEnv::Op op) {
  switch (op) {
    case FakeEnv::Op::kMakeFolders: return "MakeFolders";
    case FakeEnv::Op::kMakeFolder: return "MakeFolder";
    case FakeEnv::Op::kRemoveFolder: return "RemoveFolder";
    case FakeEnv::Op::kListFolder: return "ListFolder";
    case FakeEnv::Op::kOpenFile: return "OpenFile";
    case FakeEnv::Op::kRead: return "Read";
    case FakeEnv::Op::kNewFile: return "NewFile";
    case FakeEnv::Op::kNewUnnamedFile: return "NewUnnamedFile";
    case FakeEnv::Op::kAppend: return "Append";
    case FakeEnv::Op::kSync: return "Sync";
    case FakeEnv::Op::kClose: return "Close";
    case FakeEnv::Op::kIdentity: return "Identity";
    case FakeEnv::Op::kLink: return "Link";
    case FakeEnv::Op::kSetPermissions: return "SetPermissions";
    case FakeEnv::Op::kRenameOver: return "RenameOver";
    case FakeEnv::Op::kRenameIfFree: return "RenameIfFree";
    case FakeEnv::Op::kRemoveFile: return "RemoveFile";
    case FakeEnv::Op::kIdentityAt: return "IdentityAt";
    case FakeEnv::Op::kPermissionsOf: return "PermissionsOf";
    case FakeEnv::Op::kSyncFolder: return "SyncFolder";
    case FakeEnv::Op::kOpenFileSystem: return "OpenFileSystem";
    case FakeEnv::Op::kSyncFileSystem: return "SyncFileSystem";
    case FakeEnv::Op::kOpenLockFile: return "OpenLockFile";
    case FakeEnv::Op::kLock: return "Lock";
    case FakeEnv::Op::kLinkFile: return "LinkFile";
    case FakeEnv::Op::kCloneFrom: return "CloneFrom";
    case FakeEnv::Op::kInfoAt: return "InfoAt";
  }
  return "?";
}

// A file open for writing; what it names in calls is the name it was opened
// under ("" for an unnamed one).
class FakeEnv::Writer final : public store::WritableFile {
 public:
  // Takes the power epoch at opening, so a handle opened before LosePower fails every later call.
  // The caller holds mu_ and has already counted the handle in open_handles_.
  Writer(FakeEnv* env, std::shared_ptr<Inode> inode, std::string path) REQUIRES(env->mu_)
      : env_(env), inode_(std::move(inode)), path_(std::move(path)), epoch_(env->power_epoch_) {}
  // Uncounts the handle only if Close was not called, so each handle is counted down once.
  ~Writer() override {
    base::MutexLock lock(&env_->mu_);
    if (open_) --env_->open_handles_;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The space in use is the content of every live inode, measured against space_. A write larger
  // than what is left keeps the bytes that fit and fails, as a full disk does: with space_ 10 and
  // 8 used, appending 5 bytes keeps 2 and returns kNoSpace.
  Status Append(std::string_view data) override {
    base::MutexLock lock(&env_->mu_);
    if (Status st = Usable(Op::kAppend); !st.ok()) return st;
    size_t used = env_->Used();
    size_t room = env_->space_ > used ? env_->space_ - used : 0;
    if (data.size() > room) {
      inode_->content.append(data.substr(0, room));
      return Status::Error(kNoSpace);
    }
    inode_->content.append(data);
    return {};
  }
  // Reads the inode's current content, including what this handle appended. An offset at or past
  // the end gives 0 bytes, and the min in the copy keeps the source pointer inside the string.
  Status ReadAt(uint64_t offset, char* buf, size_t cap, size_t* got) override {
    base::MutexLock lock(&env_->mu_);
    if (Status st = Usable(Op::kRead); !st.ok()) return st;
    const std::string& c = inode_->content;
    *got = offset >= c.size() ? 0 : std::min<size_t>(cap, c.size() - offset);
    std::memcpy(buf, c.data() + std::min<size_t>(offset, c.size()), *got);
    return {};
  }
  // Makes the content written so far survive LosePower. The file's name is made durable
  // separately, by a folder sync, a durable rename or a whole flush.
  Status Sync() override {
    base::MutexLock lock(&env_->mu_);
    if (Status st = Usable(Op::kSync); !st.ok()) return st;
    inode_->flushed = inode_->content;
    return {};
  }
  // Starting to write out guarantees nothing: a power cut may still lose it.
  void StartFlush() override {}
  // A second Close fails before reaching Called, so it is neither logged nor matched by a rule. A
  // failure rule on kClose still leaves the handle closed.
  Status Close() override {
    base::MutexLock lock(&env_->mu_);
    if (!open_) return Status::Error("Bad file descriptor");
    open_ = false;
    --env_->open_handles_;
    return env_->Called(Op::kClose, path_);
  }
  // The inode number is the same under every name of the file, so hard links share one id.
  Status Identity(store::FileId* id) const override {
    base::MutexLock lock(&env_->mu_);
    if (Status st = const_cast<Writer*>(this)->Usable(Op::kIdentity); !st.ok()) return st;
    *id = store::FileId{1, inode_->number};
    return {};
  }
  // Gives the open file, possibly an unnamed one, a name in an existing folder. A taken name fails
  // with kFileExists rather than being replaced, and the new name is not flushed.
  Status Link(const std::string& path) override {
    base::MutexLock lock(&env_->mu_);
    if (Status st = Usable(Op::kLink, path); !st.ok()) return st;
    const std::string key = env_->Key(path);
    if (!env_->FolderExists(env_->Parent(key))) return Status::NotFound(kNoSuchFile);
    if (env_->entries_.count(key)) return Status::AlreadyExists(kFileExists);
    env_->entries_[key] = Entry{Normal(path), inode_, 0};
    return {};
  }
  // Only the mode is taken from the permissions.
  Status SetPermissions(const store::Permissions& kept) override {
    base::MutexLock lock(&env_->mu_);
    if (Status st = Usable(Op::kSetPermissions); !st.ok()) return st;
    inode_->mode = kept.mode;
    return {};
  }
  base::NativeHandle native_handle() const override { return base::kNoHandle; }
  // A copy stands for shared blocks: what tests see is the content.
  Status CloneFrom(const std::string& source) override {
    base::MutexLock lock(&env_->mu_);
    if (Status st = Usable(Op::kCloneFrom, source); !st.ok()) return st;
    if (!env_->has_clones_) return Status::NotSupported(kNotSupported);
    auto it = env_->entries_.find(env_->Key(source));
    if (it == env_->entries_.end() || !it->second.file) return Status::NotFound(kNoSuchFile);
    inode_->content = it->second.file->content;
    return {};
  }

 private:
  // Every call after Close or after a power cut fails as a stale descriptor before reaching
  // Called, so it is not logged. Otherwise the call is logged under the given path, or under the
  // handle's own path when none is given.
  Status Usable(Op op, const std::string& path = "") REQUIRES(env_->mu_) {
    if (!open_ || epoch_ != env_->power_epoch_) return Status::Error("Bad file descriptor");
    return env_->Called(op, path.empty() ? path_ : path);
  }

  FakeEnv* env_;
  std::shared_ptr<Inode> inode_;
  std::string path_;
  const int epoch_;  // the power it was opened under
  bool open_ = true;
};

// The locks of one lock file, as one holder.
class FakeEnv::Locks final : public store::LockFile {
 public:
  // One Locks object is one holder. locks_ maps a (lock file key, offset) pair to its holder, and
  // locks by the same holder on the same offset never conflict.
  Locks(FakeEnv* env, std::string key) : env_(env), key_(std::move(key)) {}
  // Dropping the holder releases every offset it held and wakes the waiters so they try again.
  ~Locks() override {
    base::MutexLock lock(&env_->mu_);
    for (auto it = env_->locks_.begin(); it != env_->locks_.end();) {
      if (it->second == this) {
        it = env_->locks_.erase(it);
      } else {
        ++it;
      }
    }
    env_->unlocked_.notify_all();
  }
  Locks(const Locks&) = delete;
  Locks& operator=(const Locks&) = delete;

  // try_emplace both tests and takes the lock: it succeeds if the offset was free or already this
  // holder's. With wait set, it sleeps on unlocked_ until an Unlock, a holder's destruction or
  // LosePower, then tries again; without it, it reports got false.
  Status Lock(uint64_t offset, bool wait, bool* got) override {
    base::MutexLock lock(&env_->mu_);
    if (Status st = env_->Called(Op::kLock, key_ + "@" + std::to_string(offset)); !st.ok())
      return st;
    for (;;) {
      auto [it, free] = env_->locks_.try_emplace({key_, offset}, this);
      if (free || it->second == this) {
        *got = true;
        return {};
      }
      if (!wait) {
        *got = false;
        return {};
      }
      env_->unlocked_.wait(env_->mu_);
    }
  }
  // Only this holder's own lock is removed. Unlocking a free offset, or one held by another, is
  // accepted without error.
  Status Unlock(uint64_t offset) override {
    base::MutexLock lock(&env_->mu_);
    auto it = env_->locks_.find({key_, offset});
    if (it != env_->locks_.end() && it->second == this) env_->locks_.erase(it);
    env_->unlocked_.notify_all();
    return {};
  }
  // True only when another holder has the offset; this holder's own lock counts as not held.
  Status HeldElsewhere(uint64_t offset, bool* held) override {
    base::MutexLock lock(&env_->mu_);
    auto it = env_->locks_.find({key_, offset});
    *held = it != env_->locks_.end() && it->second != this;
    return {};
  }

 private:
  FakeEnv* env_;
  const std::string key_;
};

// Handed out by OpenFileSystem when SetFlushesFileSystem is on. Its Sync flushes every name and
// every file's content in the fake, not only those under path_.
class FakeEnv::WholeFileSystem final : public store::FileSystem {
 public:
  WholeFileSystem(FakeEnv* env, std::string path) : env_(env), path_(std::move(path)) {}
  Status Sync() override {
    base::MutexLock lock(&env_->mu_);
    if (Status st = env_->Called(Op::kSyncFileSystem, path_); !st.ok()) return st;
    env_->FlushEverything();
    return {};
  }

 private:
  FakeEnv* env_;
  const std::string path_;
};

// A file open for reading: the content it had when opened.
class FakeEnv::Reader final : public store::ReadableFile {
 public:
  // Holds the copy of the content made at OpenFile, so later writes, renames or removals don't
  // change what it reads. It has no epoch, so it keeps reading after LosePower.
  Reader(FakeEnv* env, std::string content, std::string path)
      : env_(env), content_(std::move(content)), path_(std::move(path)) {}
  ~Reader() override {
    base::MutexLock lock(&env_->mu_);
    --env_->open_handles_;
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads on from where the last read ended; at the end it gives 0 bytes.
  Status Read(char* buf, size_t cap, size_t* got) override {
    base::MutexLock lock(&env_->mu_);
    if (Status st = env_->Called(Op::kRead, path_); !st.ok()) return st;
    *got = std::min(cap, content_.size() - at_);
    std::memcpy(buf, content_.data() + at_, *got);
    at_ += *got;
    return {};
  }

 private:
  FakeEnv* env_;
  std::string content_;
  std::string path_;
  size_t at_ = 0;
};

FakeEnv::FakeEnv() = default;
FakeEnv::~FakeEnv() = default;

void FakeEnv::SetUnnamedFiles(bool has) {
  base::MutexLock lock(&mu_);
  has_unnamed_ = has;
}
void FakeEnv::SetRefusesTakenNames(bool refuses) {
  base::MutexLock lock(&mu_);
  refuses_taken_ = refuses;
}
void FakeEnv::SetFoldsCase(bool folds) {
  base::MutexLock lock(&mu_);
  folds_case_ = folds;
}
void FakeEnv::SetSpace(size_t bytes) {
  base::MutexLock lock(&mu_);
  space_ = bytes;
}
void FakeEnv::SetFlushesFileSystem(bool can) {
  base::MutexLock lock(&mu_);
  flushes_file_system_ = can;
}
// most_names caps how many names one inode may have through LinkFile.
void FakeEnv::SetHardLinks(bool has, size_t most_names) {
  base::MutexLock lock(&mu_);
  has_links_ = has;
  most_names_ = most_names;
}
void FakeEnv::SetClones(bool has) {
  base::MutexLock lock(&mu_);
  has_clones_ = has;
}
// Sets the time that InfoAt reports. A missing path or a folder is ignored.
void FakeEnv::SetModified(const std::string& path, int64_t seconds) {
  base::MutexLock lock(&mu_);
  auto it = entries_.find(Key(path));
  if (it != entries_.end() && it->second.file) it->second.file->modified = seconds;
}
// Counts the names sharing the file's inode, its hard-link count. A missing path or a folder gives
// 0.
size_t FakeEnv::NamesOf(const std::string& path) const {
  base::MutexLock lock(&mu_);
  auto it = entries_.find(Key(path));
  return it == entries_.end() || !it->second.file ? 0 : Names(it->second.file);
}
// A linear pass over all entries, made with mu_ already held by the caller.
size_t FakeEnv::Names(const std::shared_ptr<Inode>& inode) const {
  size_t n = 0;
  for (const auto& [k, e] : entries_) n += e.file == inode;
  return n;
}
// Queues a rule: the next call of op whose normalized logged path contains path_part (any path
// when path_part is empty) returns failure, after `skip` matching calls have passed. Each rule
// fires once and is then dropped. For RenameOver, RenameIfFree and LinkFile the path matched is
// "from -> to".
void FakeEnv::Fail(Op op, Status failure, std::string path_part, int skip) {
  base::MutexLock lock(&mu_);
  rules_.push_back(Rule{op, std::move(failure), std::move(path_part), skip});
}

// Test setup. Makes the folder and its parents, ignoring any failure, then flushes everything so
// the setup survives LosePower. MakeFolders goes through Called, so this is logged and can meet a
// Fail rule.
void FakeEnv::AddFolder(const std::string& path) {
  (void)MakeFolders(path);
  FlushAll();
}

// Replaces any entry under the key with a fresh inode, so an earlier hard link keeps the old
// content. The parent folders are made before mu_ is taken, since AddFolder takes mu_ itself.
// Unlike the operations, this is not logged.
void FakeEnv::AddFile(const std::string& path, const std::string& content) {
  const std::string normal = Normal(path);
  size_t sep = normal.rfind('/');
  if (sep != std::string::npos && sep > 0) AddFolder(normal.substr(0, sep));
  base::MutexLock lock(&mu_);
  std::shared_ptr<Inode> inode = NewInode();
  inode->content = content;
  entries_[Key(path)] = Entry{Normal(path), inode, 0};
  FlushEverything();
}

// Adds an entry that is neither file nor folder: OpenFile refuses it, ListFolder lists it as not a
// folder, InfoAt reports it as not regular, and RemoveFile can remove it.
void FakeEnv::AddSpecial(const std::string& path) {
  const std::string normal = Normal(path);
  size_t sep = normal.rfind('/');
  if (sep != std::string::npos && sep > 0) AddFolder(normal.substr(0, sep));
  base::MutexLock lock(&mu_);
  Entry e{Normal(path), nullptr, next_number_++};
  e.special = true;
  entries_[Key(path)] = e;
  FlushEverything();
}

void FakeEnv::FlushAll() {
  base::MutexLock lock(&mu_);
  FlushEverything();
}

// Called with mu_ held. Takes the current names and every live inode's content as what a power cut
// keeps.
void FakeEnv::FlushEverything() {
  flushed_entries_ = entries_;
  for (const auto& weak : inodes_)
    if (auto inode = weak.lock()) inode->flushed = inode->content;
}

// Makes only the direct children of one folder durable. Children gone from entries_ are dropped
// from the flushed view, and each current child is copied into it. Deeper names and file contents
// are untouched.
void FakeEnv::FlushFolder(const std::string& key) {
  for (auto it = flushed_entries_.begin(); it != flushed_entries_.end();) {
    if (it->first != key && Parent(it->first) == key && !entries_.count(it->first)) {
      it = flushed_entries_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [k, e] : entries_)
    if (k != key && Parent(k) == key) flushed_entries_[k] = e;
}

// Simulates a crash. Handles opened before it go stale through the epoch, every lock is released
// and its waiters woken, and each live file's content goes back to what was last synced. With
// kNothing the names also go back to the flushed view; with any other value the current names
// stay.
void FakeEnv::LosePower(Unflushed unflushed) {
  base::MutexLock lock(&mu_);
  ++power_epoch_;
  locks_.clear();
  unlocked_.notify_all();
  if (unflushed == Unflushed::kNothing) entries_ = flushed_entries_;
  for (const auto& weak : inodes_)
    if (auto inode = weak.lock()) inode->content = inode->flushed;
  // A name whose folder was lost went with it.
  for (auto it = entries_.begin(); it != entries_.end();) {
    bool reachable = true;
    for (std::string up = Parent(it->first); reachable && !up.empty() && up != "/";
         up = Parent(up))
      reachable = FolderExists(up);
    it = reachable ? std::next(it) : entries_.erase(it);
  }
  // What survived becomes the new durable state, so a second LosePower changes nothing more.
  flushed_entries_ = entries_;
}

// Keyed by the path as spelled, not by the folded key. Folders and specials are left out, and a
// hard-linked file appears once per name.
std::map<std::string, std::string> FakeEnv::Files() const {
  base::MutexLock lock(&mu_);
  std::map<std::string, std::string> out;
  for (const auto& [key, e] : entries_)
    if (e.file) out[e.path] = e.file->content;
  return out;
}

// Lists every entry without an inode, which includes those made by AddSpecial, sorted by path.
std::vector<std::string> FakeEnv::Folders() const {
  base::MutexLock lock(&mu_);
  std::vector<std::string> out;
  for (const auto& [key, e] : entries_)
    if (!e.file) out.push_back(e.path);
  std::sort(out.begin(), out.end());
  return out;
}

// Counts the readers and writers that are not yet closed or destroyed.
int FakeEnv::OpenHandles() const {
  base::MutexLock lock(&mu_);
  return open_handles_;
}

std::vector<std::string> FakeEnv::Calls() const {
  base::MutexLock lock(&mu_);
  return calls_;
}

// Backslashes become '/', repeated separators collapse, a trailing '/' is removed except from "/",
// and one leading "./" is dropped; "." becomes "". For example, ".\\a//b/" gives "a/b". Case is
// kept.
std::string FakeEnv::Normal(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.starts_with("./")) out.erase(0, 2);
  return out == "." ? "" : out;
}

// Lowercases only ASCII letters, and only when SetFoldsCase is on. "A/B" and "a/b" then meet one
// entry, while the entry keeps its own spelling in path.
std::string FakeEnv::Key(const std::string& path) const {
  std::string key = Normal(path);
  if (folds_case_)
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// Examples: "a" gives "", "/a" gives "/", "a/b" gives "a".
std::string FakeEnv::Parent(const std::string& key) const {
  size_t sep = key.rfind('/');
  if (sep == std::string::npos) return "";
  return sep == 0 ? "/" : key.substr(0, sep);
}

// "" and "/" always exist. Any other key is a folder only if its entry has neither an inode nor
// the special flag.
bool FakeEnv::FolderExists(const std::string& key) const {
  if (key.empty() || key == "/") return true;
  auto it = entries_.find(key);
  return it != entries_.end() && !it->second.file && !it->second.special;
}

// Numbers come from the same counter as folders and specials, so each number is given out once.
// Only a weak pointer is kept, so an inode whose names and handles are all gone no longer counts
// toward Used.
std::shared_ptr<FakeEnv::Inode> FakeEnv::NewInode() {
  auto inode = std::make_shared<Inode>();
  inode->number = next_number_++;
  inodes_.push_back(inode);
  return inode;
}

// Every operation comes here first, with mu_ held. The call is logged as "<Op> <normalized path>",
// then the rules are tried in the order Fail added them. A matching rule with skip left only
// counts down; the first matching rule with none left is removed and its failure returned. For
// example, Fail(kAppend, err, "x", 1) lets the first Append on a path containing "x" through and
// fails the second.
Status FakeEnv::Called(Op op, const std::string& raw) {
  const std::string path = Normal(raw);
  calls_.push_back(std::string(OpName(op)) + " " + path);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->op != op) continue;
    if (!it->path_part.empty() && path.find(it->path_part) == std::string::npos) continue;
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    Status failure = it->failure;
    rules_.erase(it);
    return failure;
  }
  return {};
}

// Adds up the content of each live inode once, so hard links count once and unnamed files count
// too.
size_t FakeEnv::Used() const {
  size_t used = 0;
  for (const auto& weak : inodes_)
    if (auto inode = weak.lock()) used += inode->content.size();
  return used;
}

// Walks each prefix that ends at a '/', then the whole path. Missing folders are made and existing
// ones passed over. A file or special on the way fails with "Not a directory", or with kFileExists
// when it is the last part. Folders made before a failure stay.
Status FakeEnv::MakeFolders(const std::string& path) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kMakeFolders, path); !st.ok()) return st;
  const std::string normal = Normal(path);
  for (size_t end = 0; end != std::string::npos;) {
    end = normal.find('/', end + 1);
    const std::string part = normal.substr(0, end);
    if (part.empty() || part == "/") continue;
    auto it = entries_.find(Key(part));
    if (it == entries_.end()) {
      entries_[Key(part)] = Entry{part, nullptr, next_number_++};
    } else if (it->second.file || it->second.special) {
      return Status::Error(end == std::string::npos ? kFileExists : "Not a directory");
    }
  }
  return {};
}

// Makes one folder: its parent must exist, and any existing entry under the key fails with
// kFileExists.
Status FakeEnv::MakeFolder(const std::string& path) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kMakeFolder, path); !st.ok()) return st;
  const std::string key = Key(path);
  if (!FolderExists(Parent(key))) return Status::NotFound(kNoSuchFile);
  if (entries_.count(key)) return Status::AlreadyExists(kFileExists);
  entries_[key] = Entry{Normal(path), nullptr, next_number_++};
  return {};
}

// Removes a folder only when no entry lies directly below it.
Status FakeEnv::RemoveFolder(const std::string& path) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kRemoveFolder, path); !st.ok()) return st;
  const std::string key = Key(path);
  auto it = entries_.find(key);
  if (it == entries_.end()) return Status::NotFound(kNoSuchFile);
  if (it->second.file || it->second.special) return Status::Error("Not a directory");
  for (const auto& [k, e] : entries_)
    if (k != key && Parent(k) == key) return Status::Error("Directory not empty");
  entries_.erase(it);
  return {};
}

// Makes the names directly in the folder durable, but not their contents.
Status FakeEnv::SyncFolder(const std::string& path) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kSyncFolder, path); !st.ok()) return st;
  if (!FolderExists(Key(path))) return Status::NotFound(kNoSuchFile);
  FlushFolder(Key(path));
  return {};
}

// Refused unless SetFlushesFileSystem(true).
Status FakeEnv::OpenFileSystem(const std::string& path, std::unique_ptr<store::FileSystem>* fs) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kOpenFileSystem, path); !st.ok()) return st;
  if (!flushes_file_system_) return Status::NotSupported(kNotSupported);
  *fs = std::make_unique<WholeFileSystem>(this, Normal(path));
  return {};
}

// With to_lock set, a missing lock file is made as an empty file in an existing folder; without
// it, a missing file is NotFound. Each call returns a new holder, so two opens of one file can
// block each other.
Status FakeEnv::OpenLockFile(const std::string& path, bool to_lock,
                             std::unique_ptr<store::LockFile>* file) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kOpenLockFile, path); !st.ok()) return st;
  const std::string key = Key(path);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (!to_lock) return Status::NotFound(kNoSuchFile);
    if (!FolderExists(Parent(key))) return Status::NotFound(kNoSuchFile);
    entries_[key] = Entry{Normal(path), NewInode(), 0};
  } else if (!it->second.file) {
    return Status::Error("Is a directory");
  }
  *file = std::make_unique<Locks>(this, key);
  return {};
}

// Appends to *entries without clearing it: the last name of each direct child as spelled when
// made, marked as a folder only for plain folders. The order follows the keys.
Status FakeEnv::ListFolder(const std::string& path, std::vector<store::FolderEntry>* entries) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kListFolder, path); !st.ok()) return st;
  const std::string key = Key(path);
  if (!FolderExists(key)) return Status::NotFound(kNoSuchFile);
  for (const auto& [k, e] : entries_)
    if (k != key && Parent(k) == key)
      entries->push_back({LastName(e.path), !e.file && !e.special});
  return {};
}

// The reader gets a copy of the content as it is now and counts as an open handle until destroyed.
Status FakeEnv::OpenFile(const std::string& path, std::unique_ptr<store::ReadableFile>* file) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kOpenFile, path); !st.ok()) return st;
  auto it = entries_.find(Key(path));
  if (it == entries_.end()) return Status::NotFound(kNoSuchFile);
  if (it->second.special) return Status::Error("not a regular file");
  if (!it->second.file) return Status::Error("Is a directory");
  ++open_handles_;
  *file = std::make_unique<Reader>(this, it->second.file->content, Normal(path));
  return {};
}

// Creates a name only where none exists, with a fresh inode at the given mode. The name is in
// entries_ at once, but, like the content, it survives LosePower only after a flush.
Status FakeEnv::NewFile(const std::string& path, unsigned mode,
                        std::unique_ptr<store::WritableFile>* file) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kNewFile, path); !st.ok()) return st;
  const std::string key = Key(path);
  if (!FolderExists(Parent(key))) return Status::NotFound(kNoSuchFile);
  if (entries_.count(key)) return Status::AlreadyExists(kFileExists);
  std::shared_ptr<Inode> inode = NewInode();
  inode->mode = mode;
  entries_[key] = Entry{Normal(path), inode, 0};
  ++open_handles_;
  *file = std::make_unique<Writer>(this, inode, Normal(path));
  return {};
}

// Refused unless SetUnnamedFiles(true). The inode has no name until Writer::Link gives it one, and
// its Close is logged with an empty path.
Status FakeEnv::NewUnnamedFile(const std::string& folder,
                               std::unique_ptr<store::WritableFile>* file) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kNewUnnamedFile, folder); !st.ok()) return st;
  if (!has_unnamed_) return Status::NotSupported(kNotSupported);
  if (!FolderExists(Key(folder))) return Status::NotFound(kNoSuchFile);
  ++open_handles_;
  *file = std::make_unique<Writer>(this, NewInode(), "");
  return {};
}

// Moves a name. A file replaces any file at the destination, while a folder moves with everything
// below it and may replace only an empty folder. With durable set, the destination and source
// folders are both flushed.
Status FakeEnv::RenameOver(const std::string& from, const std::string& to, bool durable) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kRenameOver, Normal(from) + " -> " + Normal(to)); !st.ok())
    return st;
  auto it = entries_.find(Key(from));
  if (it == entries_.end() || it->second.special) return Status::NotFound(kNoSuchFile);
  const std::string key = Key(to);
  if (!FolderExists(Parent(key))) return Status::NotFound(kNoSuchFile);
  if (!it->second.file) {
    // A folder and everything below it; only an empty folder is replaced.
    const std::string old_key = it->first, old_path = it->second.path;
    // A folder can't move onto or below itself: moving "a" to "a/b" is refused.
    if (key == old_key || key.starts_with(old_key + "/")) return Status::Error("Invalid argument");
    if (auto there = entries_.find(key); there != entries_.end()) {
      if (there->second.file) return Status::Error("Not a directory");
      for (const auto& [k, e] : entries_)
        if (k.starts_with(key + "/")) return Status::Error("Directory not empty");
      entries_.erase(there);
    }
    // Keys are collected first and inserted afterwards, so the loop never meets an entry it has
    // just moved. Each key and path keep their tail: moving "a" to "c" turns "a/x/f" into "c/x/f".
    std::vector<std::pair<std::string, Entry>> moved;
    for (auto e = entries_.begin(); e != entries_.end();) {
      if (e->first == old_key || e->first.starts_with(old_key + "/")) {
        Entry entry = e->second;
        entry.path = Normal(to) + entry.path.substr(old_path.size());
        moved.emplace_back(key + e->first.substr(old_key.size()), std::move(entry));
        e = entries_.erase(e);
      } else {
        ++e;
      }
    }
    for (auto& [k, e] : moved) entries_[k] = std::move(e);
    if (durable) {
      FlushFolder(Parent(key));
      FlushFolder(Parent(old_key));
    }
    return {};
  }
  // A file can't replace a folder. Replacing a file only drops that name; other names of its inode
  // keep the content.
  if (FolderExists(key)) return Status::Error("Is a directory");
  std::shared_ptr<Inode> inode = it->second.file;
  const std::string from_folder = Parent(it->first);
  entries_.erase(it);
  entries_[key] = Entry{Normal(to), inode, 0};
  if (durable) {
    FlushFolder(Parent(key));
    FlushFolder(from_folder);
  }
  return {};
}

// Refused unless SetRefusesTakenNames(true), and fails when the destination is taken. The move
// itself is done by RenameOver, which logs a second call and meets any kRenameOver rules.
Status FakeEnv::RenameIfFree(const std::string& from, const std::string& to, bool durable) {
  {
    base::MutexLock lock(&mu_);
    if (Status st = Called(Op::kRenameIfFree, Normal(from) + " -> " + Normal(to)); !st.ok())
      return st;
    if (!refuses_taken_) return Status::NotSupported(kNotSupported);
    if (entries_.count(Key(to))) return Status::AlreadyExists(kFileExists);
  }
  return RenameOver(from, to, durable);
}

// Removes one name. The inode lives on through its other names or open writers and still counts
// toward Used.
Status FakeEnv::RemoveFile(const std::string& path) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kRemoveFile, path); !st.ok()) return st;
  auto it = entries_.find(Key(path));
  if (it == entries_.end()) return Status::NotFound(kNoSuchFile);
  if (!it->second.file && !it->second.special) return Status::Error("Is a directory");
  entries_.erase(it);
  return {};
}

// Files report their inode number; folders and specials report the number given to them when made.
Status FakeEnv::IdentityAt(const std::string& path, store::FileId* id) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kIdentityAt, path); !st.ok()) return st;
  auto it = entries_.find(Key(path));
  if (it == entries_.end()) return Status::NotFound(kNoSuchFile);
  *id = store::FileId{1, it->second.file ? it->second.file->number : it->second.folder_number};
  return {};
}

// Reports the current size and content, not the flushed ones.
Status FakeEnv::InfoAt(const std::string& path, store::FileInfo* info) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kInfoAt, path); !st.ok()) return st;
  auto it = entries_.find(Key(path));
  if (it == entries_.end()) return Status::NotFound(kNoSuchFile);
  const Entry& e = it->second;
  info->id = store::FileId{1, e.file ? e.file->number : e.folder_number};
  info->size = e.file ? e.file->content.size() : 0;
  info->modified = e.file ? e.file->modified : 0;
  info->regular = e.file && !e.special;
  return {};
}

// Refused unless SetHardLinks(true). The source must be a file, the destination free in an
// existing folder, and the inode must have fewer than most_names names: with most_names 2, a file
// with one name takes one link and refuses the next.
Status FakeEnv::LinkFile(const std::string& existing, const std::string& path) {
  base::MutexLock lock(&mu_);
  if (Status st = Called(Op::kLinkFile, Normal(existing) + " -> " + Normal(path)); !st.ok())
    return st;
  if (!has_links_) return Status::NotSupported("Operation not permitted");
  auto it = entries_.find(Key(existing));
  if (it == entries_.end()) return Status::NotFound(kNoSuchFile);
  if (!it->second.file) return Status::NotSupported("Operation not permitted");
  const std::string key = Key(path);
  if (!FolderExists(Parent(key))) return Status::NotFound(kNoSuchFile);
  if (entries_.count(key)) return Status::AlreadyExists(kFileExists);
  if (Names(it->second.file) >= most_names_) return Status::NotSupported("Too many links");
  entries_[key] = Entry{Normal(path), it->second.file, 0};
  return {};
}

// *kept is reset before the call is logged, so even a failure leaves exists false. A missing path
// or a folder is no error, just exists false.
Status FakeEnv::PermissionsOf(const std::string& path, store::Permissions* kept) {
  base::MutexLock lock(&mu_);
  *kept = store::Permissions{};
  if (Status st = Called(Op::kPermissionsOf, path); !st.ok()) return st;
  auto it = entries_.find(Key(path));
  if (it == entries_.end() || !it->second.file) return {};
  kept->exists = true;
  kept->mode = it->second.file->mode;
  return {};
}

// Any error number renders as "error <n>".
std::string FakeEnv::ErrorText(int err) { return "error " + std::to_string(err); }

}  // namespace testing_util
