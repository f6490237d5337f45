// The NLST listing over arbitrary data-connection bytes, against a plain
// split of the same bytes into lines.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "ftp/listing.h"
#include "testing/memory_source.h"

namespace {

constexpr size_t kMaxNameLine = 65535;

// The names `bytes` should give, or false when a line is too long.
bool SplitNames(std::string_view bytes, std::vector<std::string>* names) {
  while (!bytes.empty()) {
    size_t lf = bytes.find('\n');
    std::string_view line = bytes.substr(0, lf);
    if (line.size() > kMaxNameLine) return false;
    bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    names->emplace_back(line);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::Text(data, size);
  std::vector<std::string> want;
  const bool within_limits = SplitNames(bytes, &want);
  for (size_t piece : fuzz::kPieces) {
    testing_util::MemorySource stream(bytes, piece);
    ftp::Listing listing;
    base::Status st = ftp::ReadNameList(&stream, &listing);
    if (!within_limits) {
      fuzz::Require(!st.ok() && st.text().starts_with("line too long"),
                    "an overlong line was accepted");
      continue;
    }
    fuzz::Require(st.ok(), "a listing within the limits failed");
    fuzz::Require(std::vector<std::string>(listing.begin(), listing.end()) == want,
                  "names differ from the lines sent");
  }
  return 0;
}
