/*
 * Makes and parses the names and paths kept in a Destination. It builds run folder names from a
 * local time and kind, parses them back strictly into a RunTime and kind, and handles the
 * ".removing" form of a run folder. It also joins the record, lock, status and metrics paths under
 * a folder.
 */
#include "archive/names.h"

#include <fmt/format.h>

#include "base/path.h"

namespace archive {
namespace {

// Reads `count` decimal digits from the front of `s` into `*value`.
bool Digits(std::string_view* s, size_t count, int* value) {
  // Fails when fewer than `count` characters remain or any of them is not a digit, leaving `s` and
  // `*value` untouched.
  if (s->size() < count) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = (*s)[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  s->remove_prefix(count);
  *value = v;
  return true;
}

constexpr std::string_view kRemoving = ".removing";

bool Take(std::string_view* s, char c) {
  if (s->empty() || s->front() != c) return false;
  s->remove_prefix(1);
  return true;
}

}  // namespace

std::string RunFolderName(const std::tm& t, std::string_view kind) {
  return fmt::format("{}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}_{}", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, kind);
}

bool ParseRunFolderName(std::string_view name, RunTime* time, std::string_view* kind) {
  // The year is everything before the first '-'. It may not be empty, may have at most nine digits
  // so it fits an int, and may not start with a zero. When there is no '-', npos is larger than
  // nine and the name is refused.
  size_t year_digits = name.find('-');
  if (year_digits == 0 || year_digits > 9 || name[0] == '0') return false;
  std::string_view s = name;
  RunTime t;
  if (!Digits(&s, year_digits, &t.year) || !Take(&s, '-') || !Digits(&s, 2, &t.month) ||
      !Take(&s, '-') || !Digits(&s, 2, &t.day) || !Take(&s, 'T') || !Digits(&s, 2, &t.hour) ||
      !Take(&s, '-') || !Digits(&s, 2, &t.minute) || !Take(&s, '-') ||
      !Digits(&s, 2, &t.second) || !Take(&s, '_') || s.empty())
    return false;
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  // Each field is checked only against its own range, so a day of 31 passes in any month, and a
  // second of 60 stands for a leap second.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 60)
    return false;
  *time = t;
  *kind = s;
  return true;
}

std::string RemovingName(std::string_view run) { return std::string(run) + std::string(kRemoving); }

bool ParseRemovingName(std::string_view name, std::string_view* run) {
  if (!name.ends_with(kRemoving)) return false;
  name.remove_suffix(kRemoving.size());
  RunTime time;
  std::string_view kind;
  // What comes before ".removing" must itself parse as a run folder name, so "x.removing" is
  // refused.
  if (!ParseRunFolderName(name, &time, &kind)) return false;
  *run = name;
  return true;
}

std::string RunFolderPath(const std::string& destination, std::string_view run) {
  return base::JoinPath(destination, run);
}

std::string RecordPath(const std::string& run_folder) {
  return base::JoinPath(run_folder, kRecordName);
}

std::string LockPath(const std::string& destination) {
  return base::JoinPath(destination, kLockName);
}

std::string StatusPath(const std::string& destination) {
  return base::JoinPath(destination, kStatusName);
}

std::string MetricsPath(const std::string& destination) {
  return base::JoinPath(destination, kMetricsName);
}

}  // namespace archive
