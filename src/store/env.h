// Env: the one seam between the tool and the local disk. Every folder and
// file the tool makes, reads, writes, names or removes goes through it: the
// platform's own (Env::Default(): env_posix.cc, env_win32.cc, system calls
// only) in the tool, an in-memory one that fails on demand in tests
// (tests/testing/fake_env.h). What is built from these calls (a download's
// temporary file and putting it in place, the run's record of what it saved,
// the project file's save) is portable code above it, in this library.
//
// A failure's text is the system's reason alone ("No space left on device"):
// the caller, which knows what a person should read, names the operation and
// the path in front of it. Its code says what callers need to tell apart:
// NotFound (the file or a folder on the way is missing), AlreadyExists (the
// name is taken), NotSupported (this file system cannot do it; nothing was
// done). Paths are UTF-8, with the platform's separators (base/path.h).
//
// What was written reaches stable storage only when it is flushed: a file's
// bytes by WritableFile::Sync, the names in a folder by SyncFolder (or a
// durable rename), or everything at once through FileSystem where the
// platform can.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/native_handle.h"
#include "base/status.h"

namespace store {

// What tells one file from another: the device (POSIX) or volume (Windows)
// it is on and its number there. Every name the file system takes for one
// file leads to its identity: where it folds case, "A.TP" and "a.tp".
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// What replacing a file keeps of the one it replaces. POSIX: its permission
// bits and, where allowed, its owner; Windows: nothing (`exists` stays
// false, and a new file gets what its folder hands down).
struct Permissions {
  bool exists = false;
  unsigned mode = 0;
  unsigned owner = 0, group = 0;
};

// What a file is, as the file system gives it.
struct FileInfo {
  FileId id;
  uint64_t size = 0;
  int64_t modified = 0;  // its content's last change, seconds since 1970 UTC
  // A plain file: no folder, link, FIFO, device or socket.
  bool regular = false;
};

// One entry of a folder.
struct FolderEntry {
  std::string name;
  bool is_folder = false;
};

// A file open for reading; its handle is released when it is destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `cap` bytes; *got == 0 at the end of the file.
  virtual base::Status Read(char* buf, size_t cap, size_t* got) = 0;
};

// A file open for writing; its handle is released when it is destroyed.
class WritableFile {
 public:
  virtual ~WritableFile() = default;

  // Writes all of `data` at the end of what was written.
  virtual base::Status Append(std::string_view data) = 0;
  // Reads back up to `cap` bytes of what was written, from `offset`; *got is
  // 0 at the end.
  virtual base::Status ReadAt(uint64_t offset, char* buf, size_t cap, size_t* got) = 0;
  // Flushes what was written to the disk.
  virtual base::Status Sync() = 0;
  // Starts writing what was written out to the disk, without waiting for
  // it (where the platform can): a flush later has less left to wait for.
  virtual void StartFlush() = 0;
  // Releases the handle, also when it fails: a failed close may have lost
  // data, and is never tried again.
  virtual base::Status Close() = 0;
  virtual base::Status Identity(FileId* id) const = 0;
  // For a file made by NewUnnamedFile: gives it the name `path`, failing
  // with AlreadyExists when a file has that name.
  virtual base::Status Link(const std::string& path) = 0;
  virtual base::Status SetPermissions(const Permissions& kept) = 0;
  // The platform's handle, for moving bytes in the kernel; base::kNoHandle
  // where there is none (then every byte goes through Append).
  virtual base::NativeHandle native_handle() const = 0;
  // Makes this file's content the file at `source`'s by sharing its blocks
  // (copy-on-write: a later change to either stays its own), where the file
  // system can: NotSupported elsewhere, the content as it was.
  virtual base::Status CloneFrom(const std::string& source) = 0;
};

// A file of byte-range locks that processes share: the lock at an offset
// is one byte, held by one LockFile at a time until it unlocks it, is
// destroyed, or its process ends however it ends (the system releases it
// then). Locks bind only those who take them; the file's bytes are never
// read or written.
class LockFile {
 public:
  virtual ~LockFile() = default;
  // Takes the lock at `offset`: waiting while another holds it (`wait`),
  // or else setting *got false at once; *got true once it is this file's.
  virtual base::Status Lock(uint64_t offset, bool wait, bool* got) = 0;
  virtual base::Status Unlock(uint64_t offset) = 0;
  // Whether another LockFile, in this process or another, holds the lock
  // at `offset`.
  virtual base::Status HeldElsewhere(uint64_t offset, bool* held) = 0;
};

// The file system that holds a folder, flushed whole: one call instead of
// one per file.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Flushes everything written to the file system, the files' bytes and
  // the folders' names, to stable storage; fails when some of it could not
  // be written since this was opened.
  virtual base::Status Sync() = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The local disk, through the platform's system calls.
  static Env& Default();

  // Makes `path` and every missing parent (POSIX: mode 0777 less the umask).
  // A folder that exists already, or that another task makes at the same
  // moment, is no failure; a file in the way is.
  virtual base::Status MakeFolders(const std::string& path) = 0;
  // Makes the one folder `path` in an existing folder: AlreadyExists when
  // anything has that name, so the folder made is the caller's alone.
  virtual base::Status MakeFolder(const std::string& path) = 0;
  // Removes the empty folder `path`.
  virtual base::Status RemoveFolder(const std::string& path) = 0;
  // The entries of the folder `path` ("." and ".." left out), in no order.
  // A symbolic link is no folder, whatever it leads to.
  virtual base::Status ListFolder(const std::string& path,
                                  std::vector<FolderEntry>* entries) = 0;

  // Opens the file at `path` for reading, without waiting on it: a FIFO, a
  // device or a socket there is no file to read ("not a regular file").
  virtual base::Status OpenFile(const std::string& path,
                                std::unique_ptr<ReadableFile>* file) = 0;
  // Creates the file `path` for writing, anew: AlreadyExists when the name
  // is taken, so it never takes over another file. `mode`: POSIX
  // permission bits, less the file-creation mask.
  virtual base::Status NewFile(const std::string& path, unsigned mode,
                               std::unique_ptr<WritableFile>* file) = 0;
  // Creates a file in `folder` that has no name until WritableFile::Link
  // gives it one, and goes with the process however that ends.
  // NotSupported where the file system has no such files.
  virtual base::Status NewUnnamedFile(const std::string& folder,
                                      std::unique_ptr<WritableFile>* file) = 0;
  // Renames `from` to `to`, replacing a file there. `durable`: the rename
  // itself is on the disk when this returns (as far as the system can say).
  virtual base::Status RenameOver(const std::string& from, const std::string& to,
                                  bool durable) = 0;
  // Renames `from` (a file or a folder) to `to` only where nothing has that
  // name, in one step: AlreadyExists when something has it, NotSupported
  // when this file system cannot refuse a taken name; either way `from`
  // stays as it was. `durable` as for RenameOver.
  virtual base::Status RenameIfFree(const std::string& from, const std::string& to,
                                    bool durable) = 0;
  virtual base::Status RemoveFile(const std::string& path) = 0;

  // Flushes the names made, renamed or removed in the folder `path` to
  // stable storage. Where the platform has no such flush (Windows: each
  // durable rename is written through instead), nothing.
  virtual base::Status SyncFolder(const std::string& path) = 0;
  // The file system that holds the folder `path`. NotSupported where a
  // file system cannot be flushed whole (Windows): there each file must be
  // flushed itself before it is vouched for.
  virtual base::Status OpenFileSystem(const std::string& path,
                                      std::unique_ptr<FileSystem>* fs) = 0;

  // Opens the lock file at `path`, made empty when there is none; once
  // made it is never removed, so every process locks the same file.
  // `to_lock` false: only to ask HeldElsewhere, never making the file
  // (NotFound when there is none) nor needing the right to write it.
  virtual base::Status OpenLockFile(const std::string& path, bool to_lock,
                                    std::unique_ptr<LockFile>* file) = 0;
  // The identity of the file at `path` itself (a link is not followed).
  virtual base::Status IdentityAt(const std::string& path, FileId* id) = 0;
  // The same, with its size and time.
  virtual base::Status InfoAt(const std::string& path, FileInfo* info) = 0;
  // Gives the existing file `existing` the further name `path` (a hard
  // link): AlreadyExists when the name is taken; NotSupported where it
  // cannot be had (a file system without hard links, another volume, the
  // most links a file may have); nothing done either way.
  virtual base::Status LinkFile(const std::string& existing, const std::string& path) = 0;
  // What replacing the file at `path` keeps of it (`exists` false when
  // there is no such file, which is no failure).
  virtual base::Status PermissionsOf(const std::string& path, Permissions* kept) = 0;
  // The file that replacing `path` writes: a symbolic link's target (POSIX),
  // else `path` itself.
  virtual std::string ReplacedPath(const std::string& path) = 0;

  // The reason text of the platform's error number `err` (errno,
  // GetLastError), for a failure of a call made through a native handle.
  virtual std::string ErrorText(int err) = 0;
  // A number no other process running now has, for temporary names.
  virtual unsigned long ProcessId() = 0;
};

}  // namespace store
