/*
 * Removes old run folders by the project's Keep. RemoveOldRuns runs after a backup and Prune runs
 * by hand; both plan with archive::PlanRetention and remove through Remove. Remove first finishes
 * removals that were cut short, then stops at the first folder that fails. RemoveOldRuns takes the
 * destination lock before it plans. Prune plans, lists and asks without the lock, then takes the
 * lock, plans again and removes only folders that are in both the listing and the new plan.
 */
#include "app/prune.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/answer.h"
#include "archive/archive.h"
#include "archive/destination_lock.h"
#include "archive/retention.h"
#include "base/console.h"
#include "base/log.h"
#include "base/text.h"

namespace app {
namespace {

// For example, a keep of 3 gives "every robot's 3 newest good copies are newer".
std::string Reason(const archive::RetentionPlan::Removal& r, uint64_t keep) {
  if (r.why == archive::RetentionPlan::Why::kNoGoodCopy) return "no robot's copy in it is good";
  return fmt::format("every robot's {} newest good copies are newer", keep);
}

// Finishes removals cut short, then removes the folders of `plan` that
// `wanted` names (all when empty), telling each as it goes; stops at the
// first that fails, telling it on standard error.
bool Remove(store::Env& disk, const std::string& destination,
            const archive::RetentionPlan& plan, const std::set<std::string>* wanted) {
  // This runs even when `wanted` would skip every folder, so a removal cut short is always
  // finished first.
  if (base::Status st = archive::FinishRemovals(disk, destination); !st.ok()) {
    base::Log(base::Printable(st.text()));
    return false;
  }
  for (const archive::RetentionPlan::Removal& r : plan.removals) {
    // A folder the new plan holds that was not listed is left in place, and so is a listed folder
    // the plan no longer holds.
    if (wanted && !wanted->count(r.folder)) continue;
    if (base::Status st = archive::RemoveRun(disk, destination, r.folder); !st.ok()) {
      base::Log(base::Printable(st.text()));
      return false;
    }
    base::Print("Removed " + base::Printable(r.folder) + "\n");
  }
  return true;
}

// A Keep of 0 counts as no Keep, so every run is kept.
bool HasKeep(const Project& project) { return project.Keep && *project.Keep > 0; }

}  // namespace

Outcome RemoveOldRuns(store::Env& disk, const Project& project, std::string_view kind) {
  if (!HasKeep(project)) return Outcome::kDone;
  std::unique_ptr<archive::DestinationLock> lock;
  archive::Archive history(disk, project.Destination);
  archive::RetentionPlan plan;
  // At the end of a backup, a failure to lock or to plan is logged and returned as kBackupFailures
  // instead of stopping the process.
  base::Status st = archive::DestinationLock::Take(disk, project.Destination, &lock);
  if (st.ok()) st = archive::PlanRetention(history, kind, *project.Keep, &plan);
  if (!st.ok()) {
    base::Log(base::Printable(st.text()));
    return Outcome::kBackupFailures;
  }
  // Folders whose records cannot be read are only counted here; Prune lists them by name.
  if (!plan.unreadable.empty())
    base::Log(fmt::format("{} run folders of kind {} are kept, as their records cannot be read "
                          "(vornatch prune {} names them)",
                          plan.unreadable.size(), kind, kind));
  return Remove(disk, project.Destination, plan, nullptr) ? Outcome::kDone
                                                          : Outcome::kBackupFailures;
}

Outcome Prune(store::Env& disk, const Project& project, std::string_view kind) {
  if (!HasKeep(project)) {
    base::Print("vornatch.json sets no Keep: no run folder is removed\n");
    return Outcome::kNotRemoved;
  }
  archive::Archive history(disk, project.Destination);
  archive::RetentionPlan plan;
  // Here a planning failure stops the process with kNothingDone.
  check(archive::PlanRetention(history, kind, *project.Keep, &plan));
  std::string lines;
  for (const archive::RetentionPlan::Unreadable& u : plan.unreadable)
    lines += base::Printable(u.folder) +
             (u.no_record ? ": kept: it has no record\n" : ": kept: its record cannot be read\n");
  for (const archive::RetentionPlan::Removal& r : plan.removals)
    lines += base::Printable(r.folder) + ": " + Reason(r, *project.Keep) + "\n";
  base::Print(lines);
  if (plan.removals.empty()) {
    base::Print(fmt::format("No run folder of kind {} to remove\n", kind));
    return Outcome::kDone;
  }
  std::string answer;
  // Any answer other than yes or no asks again.
  do {
    base::Print(fmt::format("Remove these {} run folders? (Y/N)\n", plan.removals.size()));
    answer = ReadAnswer();
  } while (!IsYes(answer) && !IsNo(answer));
  if (IsNo(answer)) return Outcome::kDone;

  // What was listed, as far as the rule still removes it now that nothing
  // else can meet the removal: a run may have ended or begun meanwhile.
  std::set<std::string> listed;
  // The folders come from the plan made before the lock, which is what the user saw listed.
  for (const archive::RetentionPlan::Removal& r : plan.removals) listed.insert(r.folder);
  std::unique_ptr<archive::DestinationLock> lock;
  // The lock is taken only after the answer, so it is not held while the prompt waits for the
  // user; the plan is then rebuilt in place.
  check(archive::DestinationLock::Take(disk, project.Destination, &lock));
  check(archive::PlanRetention(history, kind, *project.Keep, &plan));
  return Remove(disk, project.Destination, plan, &listed) ? Outcome::kDone
                                                           : Outcome::kNotRemoved;
}

}  // namespace app
