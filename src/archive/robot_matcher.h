// RobotMatcher: which robot of a list (a project's) each robot of a record
// is, as every reader of the history tells them: by Name, the k-th robot of
// a Name in the record being the k-th of that Name in the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace archive {

class RobotMatcher {
 public:
  static constexpr size_t kNoRobot = SIZE_MAX;

  // The robots' Names, by index; `names` outlives this.
  explicit RobotMatcher(const std::vector<std::string_view>& names);

  // Before the first robot of each record.
  void Restart();
  // The index of the record's next robot, called `name`, or kNoRobot when
  // the list has no such robot.
  size_t Next(const std::string& name);

 private:
  struct Entry {
    std::vector<size_t> indices;  // the list's robots of this Name, in order
    size_t seen = 0;              // of this Name in the record so far
  };
  std::unordered_map<std::string_view, Entry> by_name_;
};

}  // namespace archive
