// A project folder for end-to-end backup runs: vornatch.json written from a
// robot list, the built tool run in it (directly or under a wrapper), and
// the backup tree and the log read back; and a project's robots with their
// controllers, scripted or simulated, at a test's block (addresses.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/addresses.h"
#include "archive/names.h"
#include "archive/record.h"
#include "store/sha256.h"
#include "testing/files.h"
#include "testing/log_lines.h"
#include "testing/pyftpd.h"
#include "testing/run.h"
#include "testing/script_server.h"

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

  // The run folders below the destination, sorted (its lock and status files
  // left out).
  std::vector<std::filesystem::path> Runs(const std::string& dest = "backups") const;

 private:
  TempDir dir_;
};

// The content of big.tp in BackupKilledMidDownload, and how much of it the
// tool has when it is killed.
inline std::string KilledMidDownloadBig() { return Bytes(2 << 20, 2); }
inline constexpr size_t kKilledAfter = 1 << 20;

// Backs up kind tp of `dir` (the project written here: one robot R1, its
// scripted controller at `host` serving a.tp, "A", and big.tp), killing
// the tool outright (SIGKILL) once kKilledAfter bytes of big.tp are sent.
RunResult BackupKilledMidDownload(const ProjectDir& dir, const std::string& host);

// Robots with scripted controllers, one each, at the addresses of `block`
// from .2 upward in the order given, serving as long as this object lives:
// typically a robot whose controller misbehaves beside a healthy one.
class ScriptedRobots {
 public:
  struct Robot {
    std::string name;
    ScriptServer::Script script;
  };
  ScriptedRobots(Block block, const std::vector<Robot>& robots);

  // The robots for the project file, in the order given.
  const std::vector<RobotEntry>& entries() const { return entries_; }
  const RobotEntry& operator[](size_t i) const { return entries_[i]; }
  ScriptServer& server(size_t i) const { return *servers_[i]; }

 private:
  std::vector<RobotEntry> entries_;
  std::vector<std::unique_ptr<ScriptServer>> servers_;
};

// Robots served by the simulated controller, each from a folder of its own
// that holds its files, at the addresses of `block` from .2 upward in the
// order given. See ready() before the run.
class SimulatedRobots {
 public:
  using Files = std::map<std::string, std::string>;  // name, content
  SimulatedRobots(Block block, const std::vector<std::pair<std::string, Files>>& robots);

  // Whether the controller listens; error() tells why not.
  bool ready() const { return server_->ready(); }
  const std::string& error() const { return server_->error(); }
  // The robots for the project file, in the order given.
  const std::vector<RobotEntry>& entries() const { return entries_; }
  const RobotEntry& operator[](size_t i) const { return entries_[i]; }

 private:
  TempDir folders_;
  std::vector<RobotEntry> entries_;
  std::unique_ptr<PyFtpd> server_;
};

// Whether some regular file below `root`, or some file without a name that
// a process holds open in a folder below it, holds `part` at `offset`; a
// file may be growing while it is read.
bool SomeFileHolds(const std::filesystem::path& root, size_t offset, const std::string& part);

// The files below the run folder `run` that its robots saved: its Tree
// without the run's record, which every run writes at its top.
std::map<std::string, std::string> BackupTree(const std::filesystem::path& run);

// Takes the Destination's own files (its lock and status files), which
// every run shares, out of a Tree of it; `prefix`: the Destination's path in
// that Tree ("" when the Tree is of the Destination itself, else ending in
// "/").
void EraseDestinationFiles(std::map<std::string, std::string>* tree,
                           const std::string& prefix = "");

// The record of the one run folder of `dir` (an empty one, and a test
// failure, when there is none or it cannot be read).
archive::RunRecord RecordOf(const ProjectDir& dir, const std::string& dest = "backups");

// The SHA-256 of `bytes`, as the run's record gives it.
store::Sha256Digest Sha256Of(const std::string& bytes);

// Whether `out` ends with the backup run's final line.
bool HasFinalLine(const std::string& out);

// Whether `out` ends with the final line of a run with failures, whose end
// after "with failures on " is `failures` (e.g. "1 of 2 robots: R1").
bool HasFailureLine(const std::string& out, const std::string& failures);

}  // namespace testing_util
