// RunFiles: everything a backup run does on the disk below its run folder:
// making folders, writing each download to a file that takes its name only
// once complete (PendingFile), putting it in place by the rule of SavedFiles,
// keeping the run's own files beside them (its record), flushing it all to
// stable storage before the record vouches for it, and on an interruption
// removing the temporary files of the downloads in flight.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "store/env.h"
#include "store/pending_file.h"
#include "store/saved_files.h"
#include "store/sha256.h"
#include "store/temporaries.h"

namespace store {

class RunFiles {
 public:
  // The run's files below `run_folder`, which exists; `owners`, by index,
  // as Publish is told (SavedFiles::Owner).
  RunFiles(Env& env, std::string run_folder, std::vector<SavedFiles::Owner> owners);

  // Makes `path` and every missing parent, one caller at a time; a folder
  // that exists already is no failure. The failure reads "mkdir <path>:
  // <reason>".
  base::Status MakeFolders(const std::string& path);
  // A new, empty file in the existing folder `folder`, to be put in place as
  // `folder`/`name` by Publish once complete; discarded if it never is.
  // Fails with Cancelled after Cancel.
  base::Status NewFile(const std::string& folder, const std::string& name,
                       std::unique_ptr<PendingFile>* file);
  // A copy that a run's file may be stored as when it is the same: the
  // path of an earlier run's file of that name and robot, as its record
  // lists it (size, SHA-256), and when that record was written by the file
  // system's own clock (FileInfo::modified): a file changed after it is
  // not the one listed.
  struct Earlier {
    std::string path;
    uint64_t size = 0;
    Sha256Digest sha256{};
    int64_t written = 0;
  };

  // Puts the complete `file` of owner `owner` in place (SavedFiles::Publish).
  // Where `earlier` is given and the file is the same (size and digest),
  // the earlier copy is stored instead of the bytes downloaded: its blocks
  // shared where the file system can (a clone), else a hard link to it,
  // else, where neither can be had, the file as downloaded (and
  // LinkFailure says why). Fails with Cancelled after Cancel.
  base::Status Publish(size_t owner, PendingFile& file, const Earlier* earlier = nullptr);
  // Why an unchanged file was stored in full, the first time it was
  // because no link could be had; ok when none was.
  base::Status LinkFailure() const EXCLUDES(mu_);
  // What owner `owner` saved (SavedFiles::FilesOf).
  std::vector<SavedFiles::Saved> FilesOf(size_t owner) const { return saved_.FilesOf(owner); }

  // Writes the run's own file `name` in the run folder from the pieces
  // `next` gives in turn (then an empty one), and puts it in place whole
  // and durably over whatever has that name; no download replaces it after
  // (a refusal names it as `holder`). Also after Cancel. Failures are the
  // system's reason alone, with its code.
  base::Status SaveRunFile(const std::string& name, std::string holder,
                           const std::function<std::string_view()>& next);

  // Puts everything the run has put in place so far on stable storage:
  // one flush of the file system where it can be flushed whole, else each
  // file was flushed as it took its name. Failures are the system's reason
  // alone.
  base::Status Flush();

  // From an interruption, on any thread: removes the temporary files of the
  // downloads not yet in place, and refuses every later download.
  void Cancel();

 private:
  // Stores `file` as `earlier` where it is the same and a way is to be had.
  void StoreAsEarlier(size_t owner, PendingFile& file, const Earlier& earlier) EXCLUDES(mu_);

  Env& env_;
  const std::string run_folder_;
  // The run folder's file system, flushed whole; null where it cannot be,
  // and then each file is flushed itself.
  std::unique_ptr<FileSystem> file_system_;
  // Held while folders are made.
  base::Mutex folders_mu_;
  Temporaries temporaries_;
  std::atomic<bool> cancelled_{false};
  // Cleared for good once the file system refuses an unnamed file.
  std::atomic<bool> unnamed_{true};
  // Cleared for good once the file system refuses a clone.
  std::atomic<bool> clones_{true};
  mutable base::Mutex mu_;
  base::Status link_failure_ GUARDED_BY(mu_);  // the first
  SavedFiles saved_;
};

}  // namespace store
