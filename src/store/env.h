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
  // The entries of the folder `path` ("." and ".." left out), in no order.
  virtual base::Status ListFolder(const std::string& path,
                                  std::vector<FolderEntry>* entries) = 0;

  // Opens the file at `path` for reading.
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
  // Renames `from` to `to` only where no file has that name, in one step:
  // AlreadyExists when one has it, NotSupported when this file system cannot
  // refuse a taken name; either way `from` stays as it was.
  virtual base::Status RenameIfFree(const std::string& from, const std::string& to) = 0;
  virtual base::Status RemoveFile(const std::string& path) = 0;
  // The identity of the file at `path` itself (a link is not followed).
  virtual base::Status IdentityAt(const std::string& path, FileId* id) = 0;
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
