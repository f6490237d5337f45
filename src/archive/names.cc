#include "app/run_folders.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "base/path.h"

namespace app {
namespace {

// A run's local start time as its folder name gives it: year, month, day,
// hour, minute, second.
using RunTime = std::array<int, 6>;

// Reads `count` decimal digits from the front of `s` into `*value`.
bool Digits(std::string_view* s, size_t count, int* value) {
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

bool Take(std::string_view* s, char c) {
  if (s->empty() || s->front() != c) return false;
  s->remove_prefix(1);
  return true;
}

// Whether `name` is exactly what RunFolderName makes for some local time and
// `kind`: "<year>-MM-DDTHH-MM-SS_<kind>", the year as a number without a
// leading zero, every field in its range (a second of 60 is a leap second).
bool ParseRunFolderName(std::string_view name, std::string_view kind, RunTime* t) {
  size_t year_digits = name.find('-');
  if (year_digits == 0 || year_digits > 9 || name[0] == '0') return false;
  std::string_view s = name;
  RunTime v{};
  if (!Digits(&s, year_digits, &v[0]) || !Take(&s, '-') || !Digits(&s, 2, &v[1]) ||
      !Take(&s, '-') || !Digits(&s, 2, &v[2]) || !Take(&s, 'T') || !Digits(&s, 2, &v[3]) ||
      !Take(&s, '-') || !Digits(&s, 2, &v[4]) || !Take(&s, '-') || !Digits(&s, 2, &v[5]) ||
      !Take(&s, '_') || s != kind)
    return false;
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60)
    return false;
  *t = v;
  return true;
}

}  // namespace

base::Status FindRuns(store::Env& disk, const std::string& destination, std::string_view kind,
                      std::vector<std::string>* runs) {
  runs->clear();
  std::vector<store::FolderEntry> entries;
  base::Status st = disk.ListFolder(destination, &entries);
  if (st.IsNotFound()) return {};
  if (!st.ok()) return st.WithText("list " + destination + ": " + st.text());
  std::vector<std::pair<RunTime, std::string>> found;
  for (store::FolderEntry& e : entries) {
    RunTime t;
    if (e.is_folder && ParseRunFolderName(e.name, kind, &t)) found.emplace_back(t, std::move(e.name));
  }
  // Names of one kind with one time are one name, so the order is total.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
  runs->reserve(found.size());
  for (auto& [t, name] : found) runs->push_back(std::move(name));
  return {};
}

base::Status ReadRunRecord(store::Env& disk, const std::string& destination,
                           const std::string& run, RunRecord* record,
                           const std::function<void(const RecordRobot&)>& each) {
  // Read as it goes: a plant's record runs to tens of megabytes, and
  // holding its bytes besides what they say would double what it costs.
  std::unique_ptr<store::ReadableFile> file;
  base::Status st =
      disk.OpenFile(base::JoinPath(base::JoinPath(destination, run), kRecordName), &file);
  if (!st.ok()) return st;
  return ReadRecord(*file, record, each);
}

}  // namespace app
