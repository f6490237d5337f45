// Retention: which old runs of a kind may go, by a rule that keeps each
// robot's newest good copies, and removing them so that a removal cut short
// never leaves half a run that looks whole.
//
// The rule, with `keep` good copies kept: for every robot found in the
// kind's records (by Name, the k-th of a Name being the k-th of it in each
// record; robots that have left the project count as much), its `keep`
// newest good copies are kept. A run folder of the kind goes only when its
// record reads whole, it is not live (a killed run can go), it is not the
// newest run of the kind, and it holds none of the kept copies. So a
// robot's newest good copy is never lost, runs in which every robot failed
// go, and a rule applied again without a new run removes nothing more.
// Folders without a record, or with one that cannot be read, stay, and the
// plan names them.
//
// The caller holds the Destination's lock (destination_lock.h) while it
// plans and removes, so that no run takes a number or a folder meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "base/status.h"
#include "store/env.h"

namespace archive {

struct RetentionPlan {
  enum class Why {
    kNoGoodCopy,    // no robot's copy in it is good
    kNewerCopies,   // every robot's kept copies are in newer runs
  };
  struct Removal {
    std::string folder;
    Why why;
  };
  struct Unreadable {
    std::string folder;
    bool no_record;  // else one that cannot be read
  };
  std::vector<Removal> removals;        // oldest first
  std::vector<Unreadable> unreadable;   // kept, as the rule cannot see into them
};

// Plans which runs of `kind` the rule removes, `keep` being at least 1.
// Reads the records of the kind, several at once. Fails only when the
// Destination cannot be listed.
base::Status PlanRetention(Archive& archive, std::string_view kind, uint64_t keep,
                           RetentionPlan* plan);

// Removes the run folder `folder` of `destination`: renamed out of the run
// folders' form first (names.h: RemovingName), then deleted, file by file.
// The failure reads "remove <path>: <reason>".
base::Status RemoveRun(store::Env& env, const std::string& destination, const std::string& folder);

// Finishes the removals of `destination` cut short before: every folder
// named as a run folder being removed is deleted. The failure reads as
// RemoveRun's.
base::Status FinishRemovals(store::Env& env, const std::string& destination);

}  // namespace archive
