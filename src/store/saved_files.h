// SavedFiles: the files a run has put in place, and the rule by which a new
// one is put in place: no file of the run replaces one the run saved for
// another owner (robots whose folders are one: the same Name, or Names that
// differ in letter case where the file system folds case) or for the same
// owner under another name that the file system takes for the same one
// (JOB1.TP and JOB1.tp). Whose file holds a name is told by the file's
// identity (FileId), as the file system gives it, never by guessing its
// rules. The same owner saving the same name again (a name listed twice)
// replaces its first copy, and a file the run did not save is replaced as
// ever. Files the run keeps of its own (its record) are held the same way
// against every download.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "store/env.h"
#include "store/pending_file.h"
#include "store/sha256.h"

namespace store {

class SavedFiles {
 public:
  // Who puts files in place, by index: the folder its files go to, and how
  // a refusal speaks of a file it saved ("the copy this run saved from R1
  // at 192.0.2.10").
  struct Owner {
    std::string folder;
    std::string holder;
  };

  // A file an owner saved and that stands: its name as given, its size and
  // SHA-256 as saved.
  struct Saved {
    std::string name;
    uint64_t size = 0;
    Sha256Digest sha256{};
    bool operator==(const Saved&) const = default;
  };

  SavedFiles(Env& env, std::vector<Owner> owners)
      : env_(env), owners_(std::move(owners)), files_(owners_.size()) {}

  // Puts the complete `file` of owner `owner` in place. Fails, naming both
  // files and leaving the one there whole, when its name holds a file this
  // run saved for another owner or holds of its own (AlreadyExists), or one
  // it saved for this owner under another name that the file system takes
  // for the same (NotSupported: this file system cannot keep both). No
  // other failure has either code. The file is discarded on every failure.
  base::Status Publish(size_t owner, PendingFile& file) EXCLUDES(mu_);

  // Renames `temp`, a complete file of the run's own whose identity is
  // `id`, durably over `path`, and holds it there as `holder` ("this run's
  // record"): Publish refuses to replace it, as it refuses another owner's
  // file. A file held at `path` before is held no more; a file the run
  // saved for an owner there is never replaced (AlreadyExists). Failures
  // are the system's reason alone.
  base::Status PlaceHeld(const std::string& temp, const FileId& id, const std::string& path,
                         std::string holder) EXCLUDES(mu_);

  // Claims the identity `id` of a file about to be put in place for owner
  // `owner` as `name`, which is a further name of a file that exists
  // already (a link to an earlier run's copy): false, claiming nothing,
  // when a file the run has put in place has that identity, as another
  // owner's or another name's link to the same file would. Publish then
  // finds it claimed for this very file.
  bool Claim(const FileId& id, size_t owner, const std::string& name) EXCLUDES(mu_);
  void Unclaim(const FileId& id) EXCLUDES(mu_);

  // The files owner `owner` saved that stand, in the order they were first
  // saved; a name saved again keeps its place with the later copy.
  std::vector<Saved> FilesOf(size_t owner) const EXCLUDES(mu_);

 private:
  // Whose file a saved one is: the owner's index, the name it was saved as;
  // for a file the run holds of its own, kHeld and its path.
  struct Origin {
    size_t owner;
    std::string name;
  };
  static constexpr size_t kHeld = SIZE_MAX;

  // Puts `file` (identity `id`) in place where PlaceIfFree found its name
  // taken or could not tell (`can_refuse` false).
  // *refused: the failure is a refusal (Refusal).
  base::Status PlaceWhereTaken(size_t owner, PendingFile& file, const FileId& id,
                               bool can_refuse, bool* refused) REQUIRES(mu_);
  base::Status Refusal(const PendingFile& file, size_t owner, const Origin& there) const
      REQUIRES(mu_);
  void Remember(size_t owner, Saved saved) REQUIRES(mu_);

  Env& env_;
  const std::vector<Owner> owners_;
  // How a refusal speaks of the files held, by path.
  std::map<std::string, std::string> holders_ GUARDED_BY(mu_);
  // Guards what follows, and makes one step of finding whose file holds a
  // taken name and replacing it: the run replaces a file only while holding
  // it.
  mutable base::Mutex mu_;
  // Every file the run has put in place, or is about to, by identity.
  std::map<FileId, Origin> saved_ GUARDED_BY(mu_);
  // What each owner saved, by owner, in order; a name saved again is there
  // again (FilesOf keeps its last copy). A run keeps one entry per file of
  // a plant, so nothing more is kept per file.
  std::vector<std::vector<Saved>> files_ GUARDED_BY(mu_);
};

}  // namespace store
