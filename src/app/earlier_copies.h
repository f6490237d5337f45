// EarlierCopies: what a new run's unchanged files can be stored as. For each
// robot of the project, its newest good copy of the kind in the Destination
// (the copy `changes` compares with): the robot's folder in that run, when
// its record was written, and the files it lists. A file of the new run with
// the listed name, size and digest of one of them is stored as that copy
// (store::RunFiles::Earlier).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/file_changes.h"
#include "app/project.h"
#include "archive/archive.h"
#include "store/run_files.h"

namespace app {

class EarlierCopies {
 public:
  // Finds them among `runs` (the Destination's of the kind, oldest first),
  // reading records newest first and no further back than some robot of
  // `robots` still needs, nor than a few dozen runs. A record that cannot
  // be read gives none.
  void Find(store::Env& disk, archive::Archive& archive, const std::vector<archive::Run>& runs,
            const std::vector<Robot>& robots);

  // The earlier copy of robot `robot`'s file `name`; false when it has none.
  bool Of(size_t robot, const std::string& name, store::RunFiles::Earlier* earlier) const;

 private:
  struct Copy {
    bool found = false;
    std::string folder;    // the robot's folder in that run
    int64_t written = 0;   // its record's last change: a file changed later is not the one listed
    FileList files;
  };
  std::vector<Copy> copies_;  // by robot
};

}  // namespace app
