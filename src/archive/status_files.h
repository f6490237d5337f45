// The Destination's status files, which every backup run rewrites as its
// last act, for people and monitoring checks that would rather not read
// the history themselves:
//
//   vornatch-status.json  for each kind that has runs, its newest run, and
//                         for each robot of the project its state there and
//                         its newest good copy (archive.h: IsGood)
//   vornatch.prom         per kind, the same as a few figures in the text
//                         form a metrics collector reads from a folder
//
// Each is replaced whole and durably (a temporary file, flushed, renamed
// over the old one): a reader sees the old content or the new, never a
// part. Both are written under the Destination's lock, so that two runs
// ending at once never put back an older picture over a newer one.
//
// vornatch-status.json, one JSON object:
//   Tool      "Vornatch <version>"
//   Written   when, as the record writes times
//   Kinds     an object with a member per kind, in the kinds' order:
//     Folder, Run, Started, Ended   of the kind's newest run with a record
//               (Run, Started, Ended null where its record does not say)
//     State     the record's word, or "killed" for a run that says it is
//               running and is not, or null for a record that cannot be read
//     Robots    one object per robot of the project, in project order:
//       Name      (and NameHex, as in the record)
//       State     in the newest run: "complete", "failed", "unfinished", or
//                 null where the newest record holds no such robot
//       LastGood  its newest good copy: Folder, Ended and EndedSeconds
//                 (seconds since 1970 UTC); null when it has none
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "base/status.h"
#include "store/env.h"

namespace archive {

struct RobotStatus {
  std::optional<RobotState> state;  // in the kind's newest run; none: not there
  std::string good_folder;          // its newest good copy; empty: none
  std::string good_ended;           // when that run ended
};

struct KindStatus {
  std::string kind;
  Run newest;                       // the newest run with a record
  std::vector<RobotStatus> robots;  // one per robot of the project
  std::string last_ended;           // when the newest run that ended did
  std::string last_all_good_ended;  // the same, of the newest run in which
                                    // every robot's copy is good
};

// The status of each of `kinds` that has a run with a record in `archive`,
// in the order of `kinds`, for the robots named `robots` (the k-th robot of
// a Name is the k-th of that Name in a record). Fails only when the
// Destination cannot be listed.
base::Status FindStatus(Archive& archive, const std::vector<std::string_view>& kinds,
                        const std::vector<std::string_view>& robots,
                        std::vector<KindStatus>* status);

// The two files' bytes, written at `now`.
std::string EncodeStatus(const std::vector<KindStatus>& status,
                         const std::vector<std::string_view>& robots, std::string_view tool,
                         std::time_t now);
std::string EncodeMetrics(const std::vector<KindStatus>& status, std::time_t now);

// Finds the status of `destination` (which exists) and writes both files,
// under the Destination's lock; the temporary files of an earlier writer
// that ended while it wrote them go. The failure names the operation and
// the path ("lock <path>: <reason>", "create <path>: <reason>", ...).
base::Status WriteStatusFiles(store::Env& env, const std::string& destination,
                              const std::vector<std::string_view>& kinds,
                              const std::vector<std::string_view>& robots, std::string_view tool,
                              std::time_t now);

}  // namespace archive
