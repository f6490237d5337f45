// The files a backup run has put in place, so that no download of the run
// replaces one it saved for another robot (robots whose folders are one:
// the same Name, or Names that differ in letter case where the file system
// folds case) or for the same robot under another listed name that the
// file system takes for the same (JOB1.TP and JOB1.tp). Whose file holds a
// name is told by the file's identity (ftp::FileId), as the file system
// gives it, never by guessing its rules. A name listed twice by one
// controller still replaces its first copy, and a file the run did not save
// (an earlier run of the same second) is replaced as ever.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/project.h"
#include "base/mutex.h"
#include "base/status.h"
#include "ftp/local_file.h"

namespace app {

class SavedFiles {
 public:
  // `robots`, by index, are named in failures (they outlive the
  // SavedFiles); `run_folder` is the path their folders are joined below.
  SavedFiles(const std::vector<Robot>& robots, std::string run_folder)
      : robots_(robots), run_folder_(std::move(run_folder)) {}

  // Puts the complete download `file` of robot `robot` in place. Fails,
  // naming both files and leaving the one there whole, when its name holds
  // a file this run saved for another robot or under another listed name.
  base::Status Publish(size_t robot, ftp::LocalFile& file) EXCLUDES(mu_);

  // One robot's downloads, for Connection::Download.
  class ForRobot final : public ftp::Publisher {
   public:
    ForRobot(SavedFiles* files, size_t robot) : files_(files), robot_(robot) {}
    base::Status Publish(ftp::LocalFile& file) override {
      return files_->Publish(robot_, file);
    }

   private:
    SavedFiles* files_;
    size_t robot_;
  };

 private:
  // Whose download a saved file is: the robot's index, the name as listed.
  struct Origin {
    size_t robot;
    std::string name;
  };

  base::Status Refusal(const ftp::LocalFile& file, const Origin& there) const;

  const std::vector<Robot>& robots_;
  const std::string run_folder_;
  // Guards `saved_`, and makes one step of finding whose file holds a taken
  // name and replacing it: the run replaces a file only while holding it.
  base::Mutex mu_;
  // Every file the run has put in place, or is about to, by identity.
  std::map<ftp::FileId, Origin> saved_ GUARDED_BY(mu_);
};

}  // namespace app
