// The run record: "vornatch-run.json" in every run folder, what a backup run
// says of itself, for people, monitoring checks and the tool's own look
// back at its runs. One JSON object in UTF-8, keys spelled as in the
// project file:
//
//   Tool      "Vornatch <version>"
//   Kind      the kind's word
//   Run       the run's number in its Destination (runs of earlier versions
//             have none)
//   Started   local time with its UTC offset, "2026-12-15T02:30:00+01:00"
//   Ended     the same, or null while the run is under way
//   State     "running", "complete", "failures" or "interrupted"
//   Robots    one object per robot of the project, in project order:
//     Name, Host
//     State       "complete", "failed" or "unfinished"
//     Failures    the text of each failure, in order ([] when none)
//     Skipped     the listed names never fetched by rule (a name that starts
//                 with "-"), each {"Name": ...}
//     Unstorable  the listed names this platform could not store (also among
//                 the Failures), each {"Name": ...}
//     Files       one object per file saved for the robot and standing at
//                 the end, in the order of its listing: Name (as listed),
//                 Size (bytes), SHA256 (lower-case hex of the bytes as saved)
//
// A Name that is not valid UTF-8 is written with each such byte as U+FFFD,
// and followed by "NameHex": every byte of the name as two lower-case hex
// digits, from which it can be found again byte for byte. A failure's text
// has U+FFFD for such bytes too.
//
// Reading takes a record as outside input: it never holds more than a
// bounded amount of any one robot (files, names, nesting), and content that
// passes a bound is no record.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "store/env.h"
#include "store/sha256.h"

namespace archive {

enum class RunState { kRunning, kComplete, kFailures, kInterrupted };
enum class RobotState { kComplete, kFailed, kUnfinished };

// The words the record spells them with.
std::string_view WordOf(RunState state);
std::string_view WordOf(RobotState state);

struct RecordFile {
  std::string name;  // the bytes as listed
  uint64_t size = 0;
  store::Sha256Digest sha256{};

  bool operator==(const RecordFile&) const = default;
};

struct RecordRobot {
  std::string name;
  std::string host;
  RobotState state = RobotState::kUnfinished;
  std::vector<std::string> failures;
  std::vector<std::string> skipped;     // names as listed
  std::vector<std::string> unstorable;  // names as listed
  std::vector<RecordFile> files;

  bool operator==(const RecordRobot&) const = default;
};

struct RunRecord {
  std::string tool;
  std::string kind;
  uint64_t run = 0;  // 0: none (a record of an earlier version)
  std::string started;
  std::string ended;  // empty: null, the run is under way
  std::optional<RunState> state;  // none: the record does not say
  std::vector<RecordRobot> robots;
};

// The record's bytes.
std::string EncodeRecord(const RunRecord& record);

// The same, robot by robot, for a writer that would rather not hold every
// robot's files, nor the whole record, at once: the run's own fields of
// `head` (its robots unused), then each robot in order, then End; the bytes
// are taken as they come.
class RecordEncoder {
 public:
  explicit RecordEncoder(const RunRecord& head);
  void Add(const RecordRobot& robot);
  void End();
  // The bytes not taken yet.
  size_t pending() const { return out_.size(); }
  std::string Take() { return std::exchange(out_, std::string()); }

 private:
  std::string out_;
  bool first_ = true;
};

// Reads a record's bytes. Keys the record does not know are passed over; a
// missing one leaves its field empty (a robot's State: unfinished). Fails
// on content that is not one JSON object of this form, or passes a bound.
base::Status ParseRecord(std::string_view text, RunRecord* record);
// The same, read from `file` as it goes, never holding its bytes whole; a
// failed read fails it too. With `each`, every robot is handed to it as soon
// as it is read, in order, and not kept in record->robots: a reader that
// needs little of each robot need not hold them all. What it was handed
// stands only if the whole record reads.
base::Status ReadRecord(store::ReadableFile& file, RunRecord* record,
                        const std::function<void(const RecordRobot&)>& each = nullptr);
// The run's own fields alone, read from `file` only as far as they go (the
// record's robots come after them, unless it was written otherwise).
base::Status ReadRecordHead(store::ReadableFile& file, RunRecord* head);

// `"Name": <name>` for a JSON object, and `, "NameHex": "<hex>"` after it
// when the name is not UTF-8: a name as the record writes it.
void AppendNameMembers(std::string* out, std::string_view name);

// "2026-12-15T02:30:00+01:00": `t` in local time with its offset from UTC.
std::string RecordTime(std::time_t t);
// The instant a record's time names, in seconds since 1970 UTC; false when
// `text` is not in that form.
bool ParseRecordTime(std::string_view text, int64_t* seconds);

}  // namespace archive
