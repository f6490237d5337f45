// What every finished run's record says of the run itself, checked the same
// way by the unit and the end-to-end tests of the record.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "archive/record.h"

namespace testing_util {

// The tool and its version, the kind, the state, and start and end in the
// record's form of local time.
inline void ExpectRunRecordHead(const archive::RunRecord& r, const std::string& kind,
                                archive::RunState state) {
  EXPECT_EQ(r.tool, "Vornatch 1.0.0");
  EXPECT_EQ(r.kind, kind);
  EXPECT_EQ(r.state, state);
  EXPECT_GT(r.run, 0u);
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(r.started, time)) << r.started;
  EXPECT_TRUE(std::regex_match(r.ended, time)) << r.ended;
}

}  // namespace testing_util
