// RunFiles: everything a backup run does on the disk below its run folder:
// making folders, writing each download to a file that takes its name only
// once complete (PendingFile), putting it in place by the rule of SavedFiles,
// and on an interruption removing the temporary files of the downloads in
// flight.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/env.h"
#include "store/pending_file.h"
#include "store/saved_files.h"
#include "store/temporaries.h"

namespace store {

class RunFiles {
 public:
  // `owners`, by index, as Publish is told (SavedFiles::Owner).
  RunFiles(Env& env, std::vector<SavedFiles::Owner> owners);

  // Makes `path` and every missing parent; a folder that exists already is
  // no failure. The failure reads "mkdir <path>: <reason>".
  base::Status MakeFolders(const std::string& path);
  // A new, empty file in the existing folder `folder`, to be put in place as
  // `folder`/`name` by Publish once complete; discarded if it never is.
  // Fails with Cancelled after Cancel.
  base::Status NewFile(const std::string& folder, const std::string& name,
                       std::unique_ptr<PendingFile>* file);
  // Puts the complete `file` of owner `owner` in place (SavedFiles::Publish).
  base::Status Publish(size_t owner, PendingFile& file);

  // From an interruption, on any thread: removes the temporary files of the
  // files not yet in place, and refuses every later one.
  void Cancel();

 private:
  Env& env_;
  Temporaries temporaries_;
  // Cleared for good once the file system refuses an unnamed file.
  std::atomic<bool> unnamed_{true};
  SavedFiles saved_;
};

}  // namespace store
