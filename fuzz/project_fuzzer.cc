// The project file reader over arbitrary content. Whatever it accepts must
// survive a save: written and read again it gives the same project and the
// same bytes.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "app/project_json.h"

namespace {

bool Same(const app::Project& a, const app::Project& b) {
  return a.Destination == b.Destination && a.Version == b.Version &&
         a.Robots == b.Robots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  app::Project p;
  base::Status st = app::ParseProject(fuzz::Text(data, size), &p);
  if (!st.ok()) {
    fuzz::Require(!st.text().empty(), "a failure without a text");
    fuzz::Require(Same(p, app::Project()), "a failed read left fields behind");
    return 0;
  }
  const std::string saved = app::EncodeProject(p);
  app::Project again;
  base::Status reread = app::ParseProject(saved, &again);
  fuzz::Require(reread.ok(), "a saved project does not read back");
  fuzz::Require(Same(p, again), "a saved project reads back differently");
  fuzz::Require(app::EncodeProject(again) == saved, "saving is not stable");
  return 0;
}
