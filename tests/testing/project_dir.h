// A project folder for end-to-end backup runs: vornatch.json written from a
// robot list, the built tool run in it (directly or under a wrapper), and
// the backup tree and the log read back.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/log_lines.h"
#include "testing/run.h"

namespace testing_util {

struct RobotEntry {
  std::string name, host;
};

class ProjectDir {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }

  // Writes vornatch.json with these robots and destination (relative to the
  // folder). Names and hosts are put in as JSON text, unescaped.
  void WriteProject(const std::vector<RobotEntry>& robots,
                    const std::string& dest = "backups") const;

  // Runs "backup <kind>" here; `wrapper` (a full program path and its first
  // words, e.g. {"/bin/sh", "-c", "...; exec \"$0\" \"$@\""}) is put in front
  // of the tool when given.
  RunResult Backup(const std::string& kind,
                   std::chrono::seconds timeout = std::chrono::seconds(60),
                   const std::vector<std::string>& wrapper = {}) const;

  // The run folders below the destination, sorted.
  std::vector<std::filesystem::path> Runs(const std::string& dest = "backups") const;

 private:
  TempDir dir_;
};

// Whether some regular file below `root`, or some file without a name that
// a process holds open in a folder below it, holds `part` at `offset`; a
// file may be growing while it is read.
bool SomeFileHolds(const std::filesystem::path& root, size_t offset, const std::string& part);

// Whether `out` ends with the backup run's final line.
bool HasFinalLine(const std::string& out);

// Whether `out` ends with the final line of a run with failures, whose end
// after "with failures on " is `failures` (e.g. "1 of 2 robots: R1").
bool HasFailureLine(const std::string& out, const std::string& failures);

}  // namespace testing_util
