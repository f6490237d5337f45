// The backup of one robot: its folder, one conversation with its controller,
// the listing, then each accepted file downloaded in list order and put in
// place by the run's store. Whatever fails ends this robot's backup only,
// never another's. The conversation and the store come from the caller (the
// tool: an ftp::Connection and the run's files on disk; tests: fakes).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/earlier_copies.h"
#include "app/kinds.h"
#include "app/project.h"
#include "ftp/client.h"
#include "store/run_files.h"

namespace app {

// How one robot's backup ended.
struct RobotResult {
  // Every file of the kind was saved (but those skipped by rule).
  bool complete = false;
  // The text of each failure, unescaped, in order: every failed download,
  // then the failure that ended the backup, if one did.
  std::vector<std::string> failures;
  // Listed names never fetched by rule (they start with "-"), as listed.
  std::vector<std::string> skipped;
  // Listed names this platform could not store, as listed (their failures
  // are among `failures`): a name Windows programs cannot open, a name
  // whose other letter case this robot saved.
  std::vector<std::string> unstorable;
};

// Backs up the files of `robot` that `filter` accepts into
// `destination`/Name, `destination` being the run folder, which exists;
// `files` puts each download in place as owner `owner`, an unchanged one
// stored as its copy in `earlier` (the robot's, by the same index) where
// it has one. Runs as a task of
// its own. A step that ends the robot's backup (a Name that would put its
// folder outside `destination`: then nothing is made nor connected; its
// folder, connecting, the greeting, TYPE, a conversation that cannot go on)
// logs "<Name>: <text>" and no finished line; a failed listing logs "error
// getting list of files" first; failed downloads are listed after the last
// one ("There were N errors."). A listed name that starts with "-" is
// never fetched nor counted as a failure: "<Name>: Skipping <name>: ..."
// says so in its place. A QUIT refused after the finished line is logged
// the same way but leaves the backup complete.
[[nodiscard]] RobotResult BackupRobot(const Robot& robot, Filter filter,
                                      const std::string& destination, ftp::Client& controller,
                                      store::RunFiles& files, size_t owner,
                                      const EarlierCopies& earlier);

}  // namespace app
