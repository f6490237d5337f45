/*
 * Edits the project's robot list at the console. AddRobot asks for a name and address until they
 * are confirmed, and RemoveRobot lists the robots numbered from 1 and removes the chosen one. Both
 * save the project to disk only once a change is made. ParseRobotNumber turns the typed answer
 * into a 32-bit number for RemoveRobot.
 */
#include "app/edit.h"

#include <fmt/format.h>

#include <string>

#include "app/answer.h"
#include "base/console.h"

namespace app {

base::Status ParseRobotNumber(std::string_view line, int32_t* number) {
  std::string_view s = line;
  std::string_view trimmed = TrimSpace(s);
  if (trimmed.empty()) return base::Status::Error("unexpected newline");
  // Only leading white space is dropped. The digit scan stops at the first non-digit, so "3 x"
  // gives 3.
  s = s.substr(static_cast<size_t>(trimmed.data() - s.data()));
  size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  size_t first_digit = i;
  // Accumulated as a magnitude up to 2^31, which is all that can still fit;
  // the rest of a longer number is only scanned for the message.
  int64_t magnitude = 0;
  bool too_big = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (!too_big) {
      magnitude = magnitude * 10 + (s[i] - '0');
      // Accumulation stops once past 2^31, so magnitude stays at most 21474836489 and cannot
      // overflow.
      too_big = magnitude > int64_t{1} << 31;
    }
  }
  if (i == first_digit) return base::Status::Error("expected integer");
  // 2^31 fits only when negative: "-2147483648" gives INT32_MIN, while "2147483648" is out of
  // range, and the message quotes the sign and digits as typed.
  if (too_big || (!negative && magnitude > INT32_MAX)) {
    return base::Status::Error(fmt::format(
        "robot number {} is out of range", s.substr(0, i)));
  }
  *number = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return base::Status::OK();
}

void AddRobot(store::Env& disk, Project& project) {
  for (;;) {
    base::Print("Please provide a name for the robot (e.g. R1):\n");
    std::string name = ReadAnswer();
    base::Print(fmt::format("What is {}'s IP address?\n", name));
    std::string host = ReadAnswer();
    std::string answer;
    do {
      base::Print(fmt::format("Name: {}\nIP:   {}\n", name, host));
      base::Print("Is this correct? (Y/N)\n");
      answer = ReadAnswer();
    } while (!IsYes(answer) && !IsNo(answer));
    if (IsYes(answer)) {
      if (!project.Robots) project.Robots.emplace();
      project.Robots->push_back(Robot{name, host});
      project.Save(disk);
      return;
    }
  }
}

void RemoveRobot(store::Env& disk, Project& project) {
  if (!HasRobotsOrSaySo(project)) return;
  for (;;) {
    std::string list;
    for (size_t i = 0; i < project.Robots->size(); ++i) {
      const Robot& r = (*project.Robots)[i];
      list += fmt::format("{}. {} {}\n", i + 1, r.Name, r.Host);
    }
    base::Print(list);
    base::Print("\nWhich robot do you want to remove?\n");
    int32_t n = 0;
    check(ParseRobotNumber(ReadAnswer(), &n));
    // An out-of-range number, such as 0 or 4 with three robots, lists the robots again.
    if (n < 1 || static_cast<size_t>(n) > project.Robots->size()) continue;
    base::Print(fmt::format("Removing robot #{}\n", n));
    project.Robots->erase(project.Robots->begin() + (n - 1));
    project.Save(disk);
    return;
  }
}

}  // namespace app
