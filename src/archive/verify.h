// Verify: whether the copies a Destination holds are still those its run
// records list. For each run of a kind that has a record, newest first:
// every file a robot's record lists must be at its place in the robot's
// folder, a regular file of the recorded size and SHA-256; and every file in
// a robot's folder must be listed by some robot whose folder it is (robots
// whose Names lead to one folder share it). It only reads.
//
// Runs share unchanged files through hard links, so each stored file (its
// FileId) is hashed once however many runs hold it: digests are kept by
// identity, a bounded number of them, oldest out first, so that a history
// of full copies (no links) costs hashing again, never memory. Files are
// hashed by a few workers at once, each through one buffer of its own; a
// run at a time, its record read robot by robot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "base/status.h"
#include "store/env.h"

namespace archive {

struct Finding {
  enum class What {
    // The run's own, told before anything of its robots:
    kRecordUnreadable,  // damaged: nothing in the run is known, nothing checked
    kKilled,            // it was killed outright; its listed files are checked still
    // A robot's:
    kMissing,         // no file at the listed file's place
    kChanged,         // another size or SHA-256 than listed
    kNotRegular,      // a folder, a link, a FIFO... where the file belongs
    kUnreadable,      // it could not be read: `reason`
    kNotInRecord,     // in the robot's folder, listed by no robot of that folder
    kFolderUnlisted,  // the robot's folder could not be listed: `reason`
  };
  What what = What::kMissing;
  std::string robot;  // the robot's Name as its record gives it; empty for the run's own
  std::string name;   // the file's, as listed or as found in the folder
  std::string reason;  // the system's, for kUnreadable and kFolderUnlisted
};

// Told what the check finds, on the thread that called VerifyRuns.
class VerifyListener {
 public:
  virtual ~VerifyListener() = default;
  // A finding in `run`, in order: the run's own first, then its robots'
  // files in record order, then the files no robot lists, by folder.
  virtual void Found(const Run& run, const Finding& finding) = 0;
  // `run` was checked, after its findings, if any.
  virtual void Checked(const Run& run) = 0;
};

// What is done of how much, for a progress line: updated by the check's
// threads as it goes, read by any thread. The totals are the files and
// bytes the records list in the runs to check, known once `counted` is set;
// a file found again by its identity counts as done at once.
struct VerifyProgress {
  std::atomic<bool> counted{false};
  std::atomic<uint64_t> files_total{0}, bytes_total{0};
  std::atomic<uint64_t> files_done{0}, bytes_done{0};
};

struct VerifySummary {
  size_t records = 0;  // runs of the kind that have a record
  size_t checked = 0;  // of those, the runs checked: every one but those under way
  size_t under_way = 0;
  uint64_t files = 0;  // listed files checked
  size_t runs_with_findings = 0;
};

struct VerifyOptions {
  size_t workers = 1;  // threads that hash, at least 1
  // Digests kept by identity at most: 100,000 are some 15 MB.
  size_t digests_kept = 100000;
};

// Checks the runs of `kind` in `destination`, telling `listener` (and
// `progress`, when given) as it goes. A run under way (Run::live) is not
// checked; a run without a record is passed over. Fails only when the
// destination cannot be listed.
base::Status VerifyRuns(store::Env& env, const std::string& destination, std::string_view kind,
                        const VerifyOptions& options, VerifyProgress* progress,
                        VerifyListener& listener, VerifySummary* summary);

}  // namespace archive
