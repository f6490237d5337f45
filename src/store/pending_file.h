// PendingFile: a download's file, written beside its final name and given
// that name only once it is complete, so that a name in a robot folder always
// holds one whole copy: a failed, interrupted or killed download never leaves
// a cut-short file there, nor touches a file already there.
//
// Where the file system can (Env::NewUnnamedFile), the file has no name at
// all until it is complete: one folder operation (the link that names it)
// instead of two (create and rename), and nothing left behind by a process
// that dies. Elsewhere, and to replace a file, it has a name of its own
// (".vornatch-<random>.part"), on the list of temporary files in flight
// (temporaries.h) while it exists, and is renamed.
//
// Made by RunFiles::NewFile; failure texts name the operation and the final
// path.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "base/native_handle.h"
#include "base/path.h"
#include "base/status.h"
#include "store/env.h"
#include "store/file_digest.h"
#include "store/output_file.h"
#include "store/temporaries.h"

namespace store {

// Why `name`, as a controller lists it, cannot be a file of its own in a
// folder here, or "" when it can: "." and "..", and a separator, CR, LF,
// NUL or another character by which it would reach past the plain file of
// that name (Windows: ":") are "not a plain file name"; on Windows a name
// that ends in "." or " " could be made but never opened again by other
// programs.
std::string_view FileNameProblem(std::string_view name,
                                 const base::PathStyle& style = base::NativePaths());

// A fresh name of the form ".vornatch-<16 hex digits>.part" for a
// temporary file, and whether a name has that form: a temporary file the
// tool made, which a run killed outright may leave behind.
std::string TemporaryName();
bool IsTemporaryName(std::string_view name);

class PendingFile final : public OutputFile {
 public:
  // Opens a new, empty file in `folder` that will be put in place as
  // `folder`/`name`: an unnamed one while `unnamed` allows (a file system
  // that refuses one clears it for good), else a named temporary file,
  // created exclusively, so it never takes over another file. `durable`:
  // the file is flushed before it takes its name, and named by a durable
  // rename (where the file system cannot be flushed whole). Fails with
  // Cancelled once `temporaries` is closed.
  static base::Status Create(Env& env, Temporaries& temporaries, std::atomic<bool>& unnamed,
                             bool durable, const std::string& folder, const std::string& name,
                             std::unique_ptr<PendingFile>* file);
  // Closes the file; a temporary file not put in place is removed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  base::Status Write(const char* data, size_t size) override;
  base::NativeHandle native_handle() const override;
  void WroteThroughHandle(uint64_t n) override;
  base::Status WriteFailure(int err) const override;

  // Whether Digest would not wait for what is still being read back.
  bool DigestReady();
  // The size and SHA-256 of everything written, taken as it was written;
  // before the file is put in place.
  base::Status Digest(uint64_t* size, Sha256Digest* sha256);

  // Where the file's content is that of the file at `earlier` (an unchanged
  // file of an earlier run), it can take less room, either way leaving the
  // file as it is on a failure (NotSupported where the file system cannot):
  // ShareBlocksWith gives it `earlier`'s blocks (copy-on-write: it stays a
  // file of its own); BecomeLinkTo makes it a further name of `earlier`
  // itself, under a temporary name until it is put in place, and drops the
  // bytes written (what Digest gave stays).
  base::Status ShareBlocksWith(const std::string& earlier);
  base::Status BecomeLinkTo(const std::string& earlier);

  // The final path, and the name it ends with.
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }

  // The identity of the file, which its final name leads to once it is in
  // place.
  base::Status Identity(FileId* id) const;
  // Closes the file and gives it its final name only where no file has that
  // name, as the file system compares names. AlreadyExists when one has it,
  // NotSupported when this file system cannot refuse a taken name: nothing
  // changed then, and the file waits for PlaceOver (or Discard). Any other
  // failure removes the file.
  base::Status PlaceIfFree();
  // Closes the file and renames it over its final name, replacing a file
  // there (an unnamed file is first given a temporary name, as a rename
  // needs one). On failure the file is removed.
  base::Status PlaceOver();
  // Closes the file and removes it unless it is in place; closing a closed
  // one succeeds.
  base::Status Discard();

 private:
  PendingFile(Env& env, Temporaries& temporaries, bool durable, const std::string& folder,
              const std::string& name);
  // Flushes the file's bytes, where it is to be durable.
  base::Status Flush();

  // The failure `st` of `op` on this file, its text naming both.
  base::Status Failure(std::string_view op, const base::Status& st) const;
  // Opens a fresh named temporary file, on the list.
  base::Status OpenNamed();
  // Gives the unnamed file a fresh temporary name in its folder.
  base::Status NameTemporary();
  // Closes the file, keeping the temporary file; on failure removes it too.
  base::Status CloseTemporary();
  // The temporary file is gone or in place: off the list.
  void ForgetTemporary();

  Env& env_;
  Temporaries& temporaries_;
  std::unique_ptr<WritableFile> file_;  // open until placed or discarded
  std::unique_ptr<FileDigest> digest_;  // of file_, as it is written
  bool digested_ = false;               // what it gave, once finished:
  uint64_t size_ = 0;
  Sha256Digest sha256_{};
  std::string folder_;    // where the file is put in place
  std::string path_;      // the final path
  std::string name_;      // its last name, as the caller gave it
  std::string temp_;      // the named temporary file while it exists, else empty
  bool unnamed_ = false;  // file_ has no name yet
  const bool durable_;
};

}  // namespace store
