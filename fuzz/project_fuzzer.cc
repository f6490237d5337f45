// The project file reader over arbitrary content. Whatever it accepts must
// survive a save: written and read again it gives the same project and the
// same bytes.
//
// An input that starts with "D" and two bytes n is read as the rest wrapped
// in n levels (up to 65535) of arrays and objects, so that deep nesting, far
// beyond what mutation would build from short inputs, is reached at once.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "app/project_json.h"

namespace {

bool Same(const app::Project& a, const app::Project& b) {
  return a.Destination == b.Destination && a.Version == b.Version &&
         a.Robots == b.Robots;
}

std::string Content(std::string_view in) {
  if (in.size() < 3 || in[0] != 'D') return std::string(in);
  size_t n = static_cast<unsigned char>(in[1]) << 8 | static_cast<unsigned char>(in[2]);
  std::string_view rest = in.substr(3);
  std::string out = "{\"X\":";
  for (size_t i = 0; i < n; ++i) out += i % 2 ? "{\"a\":" : "[";
  out += rest;
  for (size_t i = n; i > 0; --i) out += (i - 1) % 2 ? "}" : "]";
  return out + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  app::Project p;
  base::Status st = app::ParseProject(Content(fuzz::Text(data, size)), &p);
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
