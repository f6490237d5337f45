// The robot list editing dialogues of the add and remove commands, and the
// reading of the number that picks the robot to remove.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/project.h"
#include "base/status.h"

namespace app {

// Asks for a robot's name and address until the user confirms them, then
// adds the robot to `project` and saves it on `disk`.
void AddRobot(store::Env& disk, Project& project);
// Lists the robots of `project` (or says it has none), asks which one to
// remove until the answer names one, then removes it and saves the project
// on `disk`. An answer that is not a number stops the process through
// check().
void RemoveRobot(store::Env& disk, Project& project);

// Takes the robot number from an answer line: white space is skipped, then
// an optional "+" or "-" and one or more decimal digits form the number;
// whatever follows the digits is ignored, so "02", "+2" and "2 abc" all give
// 2. Fails with "unexpected newline" for a line of white space only, with
// "expected integer" when no digit follows the white space and the sign, and
// with a text naming the number when it does not fit 32 bits (signed).
base::Status ParseRobotNumber(std::string_view line, int32_t* number);

}  // namespace app
