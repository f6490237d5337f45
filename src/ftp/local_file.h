// The local file of a download. A download is written to a temporary file
// beside its final name and only given that name once it is complete, so a
// name in the backup folder always holds one whole copy: a failed,
// interrupted or killed download never leaves a cut-short file there, nor
// touches a file already there. Failure texts name the final path.
// Where the file system can (Linux: O_TMPFILE), the temporary file has no
// name at all until it is complete: one directory operation (the link that
// names it) instead of two (create and rename), and nothing left behind by
// a process that dies. Elsewhere, and to replace a file, it has a name of
// its own (".vornatch-<random>.part") and is renamed.
// Putting the file in place is the caller's choice (Publisher): over a file
// of that name, or only where no file has it, with the identities that tell
// whose file is there.
// The logic is local_file.cc; the system calls it is made of are
// local_file_posix.cc and local_file_win32.cc.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "ftp/native_handle.h"

namespace ftp {

// The characters, beyond "/", "\", CR, LF and NUL, that a listed name must
// not hold to be downloaded here: ones by which this platform's files would
// reach past the plain file of that name (Windows: ":", an NTFS stream).
std::string_view RefusedNameChars();

// What tells one file from another: the device (POSIX) or volume (Windows)
// it is on and its number there. Every name that the file system takes for
// one file leads to its identity: where it folds case, "A.TP" and "a.tp".
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

class LocalFile {
 public:
  LocalFile() = default;
  // Closes the file; an unpublished temporary file is removed.
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // Opens a new, empty temporary file in `folder` that Publish() will put in
  // place as `folder`/`name`: an unnamed one where the file system allows,
  // else one whose own name (".vornatch-<random>.part") is short whatever
  // `name` is, created exclusively, so it never takes over another file.
  base::Status CreateTemporary(const std::string& folder, const std::string& name);
  // Writes all of `data`.
  base::Status Write(const char* data, size_t size);
  // The failure of a write to this file, from the platform's error number
  // (errno, GetLastError).
  base::Status WriteFailure(int err) const;
  // The platform's handle, for moving bytes without copying them.
  NativeHandle native_handle() const { return fd_; }
  // The final path, and the name it ends with.
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }

  // The identity of the open file, which its final name leads to once the
  // file is in place.
  base::Status Identity(FileId* id) const;
  // How PublishIfFree went.
  enum class Placed {
    kYes,         // the file has its final name
    kNameTaken,   // a file has that name: nothing changed
    kCannotTell,  // this file system cannot refuse a taken name: nothing changed
  };
  // Closes the file and gives it its final name only where no file has
  // that name, as the file system compares names. Unless it is placed, the
  // temporary file stays for Publish (or Close) to finish with. On failure
  // the temporary file is removed.
  base::Status PublishIfFree(Placed* placed);
  // Closes the file and renames it over its final name, replacing a file
  // there (an unnamed file is first given a temporary name, as a rename
  // needs one). On failure the temporary file is removed.
  base::Status Publish();
  // The identity of the file at `path` itself (a link is not followed);
  // *found false, and success, when no file has that name.
  static base::Status IdentityAt(const std::string& path, FileId* id, bool* found);
  // Closes the file (removing an unpublished temporary one); closing a
  // closed one succeeds.
  base::Status Close();

  // Removes the temporary file of every LocalFile of the process, and
  // refuses every later one (temporaries.h): an interruption's cleaning,
  // just before the process ends. From any thread.
  static void RemoveTemporaries();

 private:
  // Tests write to files they choose through it (local_file_test_peer.h).
  friend class LocalFileTestPeer;

  // Opens `path` itself for writing, creating it or cutting it to length 0
  // (no temporary file).
  base::Status Create(const std::string& path);

  // The failure of `op` on this file, from the platform's error number.
  base::Status Failure(std::string_view op, int err) const;
  // Closes the handle, if open, keeping the temporary file; on failure
  // removes it too.
  base::Status CloseTemporary();
  // Gives the unnamed file a fresh temporary name in its folder.
  base::Status NameTemporary();

  // The platform's calls, each returning 0 or the system's error number.
  // Open creates `path` for writing: anew (failing when the name is taken:
  // NameTaken) or cut to length 0; RenameOver replaces a file at `to`;
  // RenameIfFree fails when a file has the name `to` (NameTaken) or when
  // the file system cannot tell (CannotRefuse), leaving `from` as it was.
  static int Open(const std::string& path, bool exclusive, NativeHandle* h);
  static bool NameTaken(int err);
  static bool NotFound(int err);
  static bool CannotRefuse(int err);
  static int WriteAll(NativeHandle h, const char* data, size_t size);
  static int CloseFile(NativeHandle h);
  static int IdentityOf(NativeHandle h, FileId* id);
  static int IdentityOfPath(const std::string& path, FileId* id);
  static int RenameOver(const std::string& from, const std::string& to);
  static int RenameIfFree(const std::string& from, const std::string& to);
  static void Remove(const std::string& path);
  // An unnamed file: OpenUnnamed creates one in `folder`, which
  // UnnamedRefused says the file system does not allow (nothing was made);
  // LinkUnnamed gives it the name `to`, failing when a file has that name
  // (NameTaken).
  static int OpenUnnamed(const std::string& folder, NativeHandle* h);
  static bool UnnamedRefused(int err);
  static int LinkUnnamed(NativeHandle h, const std::string& to);
  static std::string ErrorText(int err);

  NativeHandle fd_ = -1;
  std::string folder_;    // where the file is put in place
  std::string path_;      // the final path
  std::string name_;      // its last name, as the caller gave it
  std::string temp_;      // the named temporary file while it exists, else empty
  bool unnamed_ = false;  // fd_ is a file that has no name yet
};

// Puts a finished download in place: Download hands it the complete file,
// still open, to give it its final name. Whether that may replace a file
// there is the caller's decision; ReplacingPublisher always replaces.
class Publisher {
 public:
  virtual base::Status Publish(LocalFile& file) = 0;

 protected:
  ~Publisher() = default;
};

class ReplacingPublisher final : public Publisher {
 public:
  base::Status Publish(LocalFile& file) override { return file.Publish(); }
};

}  // namespace ftp
