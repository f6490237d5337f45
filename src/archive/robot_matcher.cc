/*
 * Tells, for each robot of a record in turn, its index in the name list: the k-th robot of a Name
 * in the record is the k-th of that Name in the list.
 */
#include "archive/robot_matcher.h"

namespace archive {

RobotMatcher::RobotMatcher(const std::vector<std::string_view>& names) {
  by_name_.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) by_name_[names[i]].indices.push_back(i);
}

void RobotMatcher::Restart() {
  for (auto& [name, entry] : by_name_) entry.seen = 0;
}

size_t RobotMatcher::Next(const std::string& name) {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return kNoRobot;
  Entry& e = it->second;
  // Once a record has more robots of a Name than the list, each further one gets kNoRobot.
  size_t k = e.seen++;
  return k < e.indices.size() ? e.indices[k] : kNoRobot;
}

}  // namespace archive
