/*
 * Builds and writes the Destination's two status files. WriteStatusFiles takes the Destination's
 * lock and clears stale temporary files. It then asks FindStatus for each kind's status and
 * replaces the JSON file and then the metrics file with what EncodeStatus and EncodeMetrics
 * return. FindStatus lists all runs once and hands each kind's runs to FindKind. FindKind reads
 * records newest first through one shared RobotMatcher, which it restarts before each record.
 */
#include "archive/status_files.h"

#include <iterator>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "archive/destination_lock.h"
#include "archive/names.h"
#include "archive/robot_matcher.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "store/whole_file.h"

namespace archive {
namespace {

// How old a robot's newest good copy may be before the metrics count it:
// a plant backs up nightly.
constexpr int64_t kDay = 24 * 60 * 60;

// An empty time means none and is written as JSON null; any other is written as a JSON string as
// it stands.
void AppendTime(std::string* out, std::string_view time) {
  if (time.empty()) {
    *out += "null";
  } else {
    base::AppendJsonString(out, time);
  }
}

// The run's state as the status file spells it; empty for null.
std::string_view StateWord(const Run& run) {
  // Without a read record that has a state there is no word, and EncodeStatus writes null. Killed
  // is tested before the record's own word, so a run whose record says running but was killed
  // shows "killed".
  if (run.record != Run::Record::kRead || !run.head.state) return {};
  if (run.killed) return "killed";
  return WordOf(*run.head.state);
}

// A time ParseRecordTime rejects gives 0, which the metrics' help text reads as none.
int64_t Seconds(std::string_view time) {
  int64_t seconds = 0;
  return ParseRecordTime(time, &seconds) ? seconds : 0;
}

// Fills in `kind`'s status from its runs, oldest first, reading records
// newest first and only as far back as some robot's good copy, or a run in
// which every copy is good, is still to be found.
void FindKind(Archive& archive, std::vector<Run>& runs, RobotMatcher& match, KindStatus* status) {
  // Runs with no record at all are passed over. The newest run that has one becomes newest even
  // when that record cannot be read.
  size_t r = runs.size();
  while (r > 0 && runs[r - 1].record == Run::Record::kNone) --r;
  // No run with a record: newest stays empty, and FindStatus then leaves this kind out.
  if (r == 0) return;
  status->newest = runs[r - 1];
  // This can be older than newest. In the test, tp's newest run is killed with no end and the next
  // is unreadable, so last_ended is run 2's 02:31:40 on the 15th.
  for (size_t i = r; i-- > 0;) {
    if (runs[i].record == Run::Record::kRead && !runs[i].head.ended.empty()) {
      status->last_ended = runs[i].head.ended;
      break;
    }
  }

  // The walk stops once every listed robot has a good copy and an all-good run is found. With no
  // listed robots, only the second condition holds it.
  size_t goods_left = status->robots.size();
  bool all_good_found = false;
  bool newest = true;
  // The loop's step clears newest even when a pass ends in continue. An unreadable newest record
  // therefore leaves every robot's state unset.
  for (; r > 0 && (goods_left > 0 || !all_good_found); newest = false) {
    const Run& run = runs[--r];
    if (run.record != Run::Record::kRead) continue;
    // What a record says stands only once it has been read to its end.
    std::vector<std::pair<size_t, RobotState>> states;
    std::vector<size_t> good;
    bool all_good = true, any = false;
    // The matcher's counts must start again with each record.
    match.Restart();
    base::Status st = archive.ReadRobots(run, [&](const RecordRobot& robot) {
      any = true;
      const bool is_good = IsGood(run, robot);
      // Every robot of the record counts here, including ones not in the list, so any failed copy
      // keeps the run from being all-good.
      all_good = all_good && is_good;
      size_t i = match.Next(robot.name);
      // Robots that match no listed robot give no state and no good copy.
      if (i == RobotMatcher::kNoRobot) return;
      if (newest) states.emplace_back(i, robot.state);
      if (is_good) good.push_back(i);
    });
    // A record that fails partway changes nothing, because states and good copies were only
    // gathered. The walk goes on to older runs.
    if (!st.ok()) continue;
    for (auto [i, state] : states) status->robots[i].state = state;
    for (size_t i : good) {
      RobotStatus& robot = status->robots[i];
      // Runs come newest first, so a robot's first good copy is its newest, and older ones are
      // passed over.
      if (!robot.good_folder.empty()) continue;
      robot.good_folder = run.folder;
      robot.good_ended = run.head.ended;
      --goods_left;
    }
    // any keeps a record with no robots from counting as all-good.
    if (!all_good_found && any && all_good) {
      status->last_all_good_ended = run.head.ended;
      all_good_found = true;
    }
  }
}

}  // namespace

base::Status FindStatus(Archive& archive, const std::vector<std::string_view>& kinds,
                        const std::vector<std::string_view>& robots,
                        std::vector<KindStatus>* status) {
  status->clear();
  std::vector<Run> all;
  // The empty kind asks for the runs of every kind, so the Destination is listed only once.
  if (base::Status st = archive.Runs("", &all); !st.ok()) return st;
  RobotMatcher match(robots);
  for (std::string_view kind : kinds) {
    // Each run goes to its kind's list (a run moved out matches no kind).
    std::vector<Run> runs;
    for (Run& run : all)
      if (run.kind == kind) runs.push_back(std::move(run));
    KindStatus k;
    k.kind = std::string(kind);
    // One entry per listed robot, so an index from the matcher addresses k.robots directly.
    k.robots.resize(robots.size());
    FindKind(archive, runs, match, &k);
    if (!k.newest.folder.empty()) status->push_back(std::move(k));
  }
  return {};
}

// The JSON is built by hand, which fixes member order and indentation. robots[i] names
// s.robots[i], so both must come from one list.
std::string EncodeStatus(const std::vector<KindStatus>& status,
                         const std::vector<std::string_view>& robots, std::string_view tool,
                         std::time_t now) {
  std::string out = "{\n  \"Tool\": ";
  base::AppendJsonString(&out, tool);
  out += ",\n  \"Written\": ";
  base::AppendJsonString(&out, RecordTime(now));
  out += ",\n  \"Kinds\": {";
  for (size_t k = 0; k < status.size(); ++k) {
    const KindStatus& s = status[k];
    const Run& run = s.newest;
    const bool read = run.record == Run::Record::kRead;
    out += k == 0 ? "\n    " : ",\n    ";
    base::AppendJsonString(&out, s.kind);
    out += ": {\n      \"Folder\": ";
    base::AppendJsonString(&out, run.folder);
    // Run 0 is written as null, as is the Run of an unread record.
    out += read && run.head.run != 0 ? fmt::format(",\n      \"Run\": {}", run.head.run)
                                     : ",\n      \"Run\": null";
    out += ",\n      \"State\": ";
    std::string_view state = StateWord(run);
    if (state.empty()) {
      out += "null";
    } else {
      base::AppendJsonString(&out, state);
    }
    out += ",\n      \"Started\": ";
    AppendTime(&out, read ? run.head.started : "");
    out += ",\n      \"Ended\": ";
    AppendTime(&out, read ? run.head.ended : "");
    out += ",\n      \"Robots\": [";
    for (size_t i = 0; i < s.robots.size(); ++i) {
      const RobotStatus& r = s.robots[i];
      out += i == 0 ? "\n        {" : ",\n        {";
      AppendNameMembers(&out, robots[i]);
      out += ", \"State\": ";
      if (r.state) {
        base::AppendJsonString(&out, WordOf(*r.state));
      } else {
        out += "null";
      }
      out += ", \"LastGood\": ";
      if (r.good_folder.empty()) {
        out += "null}";
        continue;
      }
      out += "{\"Folder\": ";
      base::AppendJsonString(&out, r.good_folder);
      out += ", \"Ended\": ";
      AppendTime(&out, r.good_ended);
      // The doubled braces give two closing braces, one for LastGood and one for the robot's
      // object.
      fmt::format_to(std::back_inserter(out), ", \"EndedSeconds\": {}}}}}", Seconds(r.good_ended));
    }
    // An empty robot list gives [] on the same line.
    out += s.robots.empty() ? "]\n    }" : "\n      ]\n    }";
  }
  out += status.empty() ? "}\n}\n" : "\n  }\n}\n";
  return out;
}

std::string EncodeMetrics(const std::vector<KindStatus>& status, std::time_t now) {
  std::string out;
  // Each family writes its HELP and TYPE lines once, then one gauge line per kind, labelled with
  // the kind.
  auto family = [&](std::string_view name, std::string_view help, auto value) {
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
    for (const KindStatus& s : status)
      fmt::format_to(std::back_inserter(out), "{}{{kind=\"{}\"}} {}\n", name, s.kind, value(s));
  };
  family("vornatch_last_backup_timestamp_seconds",
         "When the newest backup run of the kind that ended did, in seconds since 1970 UTC "
         "(0: none ended).",
         [](const KindStatus& s) { return Seconds(s.last_ended); });
  family("vornatch_last_backup_success_timestamp_seconds",
         "When the newest backup run of the kind in which every robot's copy is good ended, "
         "in seconds since 1970 UTC (0: none).",
         [](const KindStatus& s) { return Seconds(s.last_all_good_ended); });
  family("vornatch_robots_without_recent_good_backup",
         "Robots of the project whose newest good copy of the kind ended more than a day "
         "before this file was written, or that have none.",
         [now](const KindStatus& s) {
           size_t n = 0;
           for (const RobotStatus& r : s.robots)
             if (r.good_folder.empty() || Seconds(r.good_ended) < int64_t{now} - kDay) ++n;
           return n;
         });
  return out;
}

base::Status WriteStatusFiles(store::Env& env, const std::string& destination,
                              const std::vector<std::string_view>& kinds,
                              const std::vector<std::string_view>& robots, std::string_view tool,
                              std::time_t now) {
  // lock lives until the function returns, so the cleanup, the reading and both replacements all
  // happen under it.
  std::unique_ptr<DestinationLock> lock;
  if (base::Status st = DestinationLock::Take(env, destination, &lock); !st.ok()) return st;
  // Under the lock nobody else writes them: a temporary file of theirs is
  // one its writer left when it ended.
  std::vector<store::FolderEntry> entries;
  // If the folder cannot be listed, only this cleanup is skipped, and failed removals are ignored.
  if (env.ListFolder(destination, &entries).ok()) {
    for (const store::FolderEntry& e : entries)
      if (!e.is_folder && (store::IsReplacementOf(e.name, kStatusName) ||
                           store::IsReplacementOf(e.name, kMetricsName)))
        (void)env.RemoveFile(base::JoinPath(destination, e.name));
  }
  Archive archive(env, destination);
  std::vector<KindStatus> status;
  if (base::Status st = FindStatus(archive, kinds, robots, &status); !st.ok()) return st;
  // The status file is replaced first. If the metrics replacement then fails, the status file is
  // already new while the old metrics file stays as it was.
  if (base::Status st = store::ReplaceFile(env, StatusPath(destination),
                                           EncodeStatus(status, robots, tool, now));
      !st.ok())
    return st;
  return store::ReplaceFile(env, MetricsPath(destination), EncodeMetrics(status, now));
}

}  // namespace archive
