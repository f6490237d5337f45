// The local file of a download. A download is written to a temporary file
// beside its final name and only renamed to that name once it is complete,
// so a name in the backup folder always holds one whole copy: a failed,
// interrupted or killed download never leaves a cut-short file there, nor
// touches a file already there. Failure texts name the final path.
// The logic is local_file.cc; the system calls it is made of are
// local_file_posix.cc and local_file_win32.cc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"
#include "ftp/native_handle.h"

namespace ftp {

// The characters, beyond "/", "\", CR, LF and NUL, that a listed name must
// not hold to be downloaded here: ones by which this platform's files would
// reach past the plain file of that name (Windows: ":", an NTFS stream).
std::string_view RefusedNameChars();

class LocalFile {
 public:
  LocalFile() = default;
  // Closes the file; an unpublished temporary file is removed.
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // Opens a new, empty temporary file in `folder` that Publish() will put in
  // place as `folder`/`name`. Its own name (".vornatch-<random>.part") is
  // short whatever `name` is, and it is created exclusively, so it never
  // takes over another file.
  base::Status CreateTemporary(const std::string& folder, const std::string& name);
  // Writes all of `data`.
  base::Status Write(const char* data, size_t size);
  // The failure of a write to this file, from the platform's error number
  // (errno, GetLastError).
  base::Status WriteFailure(int err) const;
  // The platform's handle, for moving bytes without copying them.
  NativeHandle native_handle() const { return fd_; }
  // Closes the temporary file and renames it over its final name, replacing
  // a file there. On failure the temporary file is removed.
  base::Status Publish();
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

  // The platform's calls, each returning 0 or the system's error number.
  // Open creates `path` for writing: anew (failing when the name is taken:
  // NameTaken) or cut to length 0; RenameOver replaces a file at `to`.
  static int Open(const std::string& path, bool exclusive, NativeHandle* h);
  static bool NameTaken(int err);
  static int WriteAll(NativeHandle h, const char* data, size_t size);
  static int CloseFile(NativeHandle h);
  static int RenameOver(const std::string& from, const std::string& to);
  static void Remove(const std::string& path);
  static std::string ErrorText(int err);

  NativeHandle fd_ = -1;
  std::string path_;  // the final name
  std::string temp_;  // the temporary file while it exists, else empty
};

}  // namespace ftp
