// RunFiles: everything a backup run does on the disk below its run folder:
// making folders, writing each download to a file that takes its name only
// once complete (PendingFile), putting it in place by the rule of SavedFiles,
// and on an interruption removing the temporary files of the downloads in
// flight.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
  // Fails with Cancelled after Cancel.
  base::Status Publish(size_t owner, PendingFile& file);
  // Writes `content` as the whole file `folder`/`name` of owner `owner`,
  // put in place as a download is; also after Cancel (an interruption's
  // last word).
  base::Status SaveWholeFile(size_t owner, const std::string& folder, const std::string& name,
                             std::string_view content);
  // The same, for content given in pieces: `next` gives each in turn, then
  // an empty one.
  base::Status SaveWholeFile(size_t owner, const std::string& folder, const std::string& name,
                             const std::function<std::string_view()>& next);
  // What owner `owner` saved (SavedFiles::FilesOf).
  std::vector<SavedFiles::Saved> FilesOf(size_t owner) const { return saved_.FilesOf(owner); }

  // From an interruption, on any thread: removes the temporary files of the
  // downloads not yet in place, and refuses every later download.
  void Cancel();

 private:
  Env& env_;
  Temporaries temporaries_;
  // SaveWholeFile's own, never closed: it writes once the others are.
  Temporaries whole_files_;
  std::atomic<bool> cancelled_{false};
  // Cleared for good once the file system refuses an unnamed file.
  std::atomic<bool> unnamed_{true};
  SavedFiles saved_;
};

}  // namespace store
