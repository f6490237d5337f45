// The project: the destination folder for backups and the list of robots,
// kept in "vornatch.json" in the working folder. InitProject loads it, or
// creates it through the first-run dialogue; Save rewrites it whole. The
// dialogues that edit the list are in edit.h, the backup run in
// backup_run.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/env.h"

namespace app {

struct Robot {
  std::string Name;
  std::string Host;

  bool operator==(const Robot&) const = default;
};

struct Project {
  std::string Destination;
  std::string Version;
  // Absent (written as null) until a robot is added or the file holds an
  // array; present and possibly empty after that.
  std::optional<std::vector<Robot>> Robots;
  // How many good copies of each robot to keep, per kind; absent (not
  // written) or 0 keeps every run.
  std::optional<uint64_t> Keep;

  // Writes the whole project to vornatch.json on `disk`, then prints
  // "Project saved.". Stops through check() on failure.
  void Save(store::Env& disk) const;
};

// Loads vornatch.json from the working folder on `disk`, or, when there is
// none or it holds no bytes, runs the first-run dialogue and saves the new
// project. Returns only with a usable project.
Project& InitProject(store::Env& disk);

// True when the project has a robot. Otherwise prints that it has none and
// how to add one, for the commands that act on its robots, and is false.
bool HasRobotsOrSaySo(const Project& project);

// The stop for a failure that nothing handles: writes "panic: " and its text
// to standard error, then a trace, and ends the process with
// kNothingDone at once (base::Panic). Returns at once for success.
void check(const base::Status& err);

}  // namespace app
