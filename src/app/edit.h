// The robot list editing dialogues (Project::AddRobot and
// Project::RemoveRobot, declared in project.h) and the reading of the number
// that picks the robot to remove.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"

namespace app {

// Takes the robot number from an answer line: white space is skipped, then
// an optional "+" or "-" and one or more decimal digits form the number;
// whatever follows the digits is ignored, so "02", "+2" and "2 abc" all give
// 2. Fails with "unexpected newline" for a line of white space only, with
// "expected integer" when no digit follows the white space and the sign, and
// with a text naming the number when it does not fit 32 bits (signed).
base::Status ParseRobotNumber(std::string_view line, int32_t* number);

}  // namespace app
