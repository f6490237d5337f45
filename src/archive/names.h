// The names of everything the tool keeps in a Destination, made and parsed
// here alone:
//
//   <Destination>/vornatch.lock                 the Destination's locks
//   <Destination>/vornatch-status.json          the newest runs and good
//   <Destination>/vornatch.prom                 copies, for monitoring
//   <Destination>/2026-12-15T02-30-00_tp/       a run folder: the local
//                                               start time and the kind
//   <Destination>/<run folder>/vornatch-run.json  its record
//   <Destination>/<run folder>.removing/        a run folder being removed
//
// and the offsets of the locks in the lock file: the Destination's own at
// 0, each live run's at its number (numbers start at 1).
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace archive {

inline constexpr char kRecordName[] = "vornatch-run.json";
inline constexpr char kLockName[] = "vornatch.lock";
inline constexpr char kStatusName[] = "vornatch-status.json";
inline constexpr char kMetricsName[] = "vornatch.prom";

// The offset of the Destination's lock, held while a run takes its number
// and makes its folder; a run's own is its number.
inline constexpr uint64_t kDestinationLock = 0;
// The highest number a run may have: its lock's offset must stay a file
// offset everywhere. A record that says more is damaged.
inline constexpr uint64_t kMostRuns = uint64_t{1} << 62;

// A run's local start time as its folder's name gives it.
struct RunTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  friend auto operator<=>(const RunTime&, const RunTime&) = default;
};

// "2026-03-07T09-05-01_tp": the local time `local` and the kind.
std::string RunFolderName(const std::tm& local, std::string_view kind);

// Whether `name` is exactly what RunFolderName makes for some local time,
// and for which time and kind: "<year>-MM-DDTHH-MM-SS_<kind>", the year as
// a number without a leading zero, every field in its range (a second of
// 60 is a leap second), a kind of letters alone.
bool ParseRunFolderName(std::string_view name, RunTime* time, std::string_view* kind);

// The name a run folder is given while it is removed, out of the run
// folders' form, and the run folder's name of such a name (false for any
// other name).
std::string RemovingName(std::string_view run);
bool ParseRemovingName(std::string_view name, std::string_view* run);

// The paths below `destination` ("/" or "\\" as the platform writes them).
std::string RunFolderPath(const std::string& destination, std::string_view run);
std::string RecordPath(const std::string& run_folder);
std::string LockPath(const std::string& destination);
std::string StatusPath(const std::string& destination);
std::string MetricsPath(const std::string& destination);

}  // namespace archive
