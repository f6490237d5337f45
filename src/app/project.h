// The project: the destination folder for backups and the list of robots,
// kept in "vornatch.json" in the working folder. InitProject loads it, or
// creates it through the first-run dialogue; Save rewrites it whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/kinds.h"
#include "base/status.h"
#include "base/wait_group.h"

namespace app {

struct Robot {
  std::string Name;
  std::string Host;

  // Backs up this robot's files accepted by `filter` into
  // `destination`/Name. Runs as a task of its own; signals `wg` once at its
  // end (unless the process is stopped), after setting *failed when the
  // listing or any download failed (it never clears it).
  void Backup(Filter filter, const std::string& destination,
              base::WaitGroup& wg, bool* failed) const;

  bool operator==(const Robot&) const = default;
};

struct Project {
  std::string Destination;
  std::string Version;
  // Absent (written as null) until a robot is added or the file holds an
  // array; present and possibly empty after that.
  std::optional<std::vector<Robot>> Robots;

  // Writes the whole project to vornatch.json, then prints "Project saved.".
  // Stops through check() on failure.
  void Save();
  // The console dialogues of the add and remove commands.
  void AddRobot();
  void RemoveRobot();
  // Backs up every robot at once into a new run folder below Destination.
  // False when any robot's listing or any of its downloads failed; the
  // final line then names those robots.
  [[nodiscard]] bool Backup(Filter filter, const std::string& name);
};

// Loads vornatch.json from the working folder, or creates it and runs the
// first-run dialogue. Returns only with a usable project.
Project& InitProject();

// For a failure: writes "panic: " and its text to standard error, then a
// trace, and ends the process with exit status 2 at once. Returns at once for
// success.
void check(const base::Status& err);

}  // namespace app
