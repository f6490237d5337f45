// The NLST listing over arbitrary data-connection bytes, against a plain
// split of the same bytes into lines.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "ftp/listing.h"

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
  if (size > fuzz::kMaxStream) return 0;
  const std::string_view bytes = fuzz::Text(data, size);
  ftp::net::Socket stream = fuzz::StreamOf(bytes);
  ftp::Listing listing;
  base::Status st = ftp::ReadNameList(&stream, &listing);
  const std::vector<std::string> got(listing.begin(), listing.end());

  std::vector<std::string> want;
  if (!SplitNames(bytes, &want)) {
    fuzz::Require(!st.ok() && st.text().starts_with("line too long"),
                  "an overlong line was accepted");
    return 0;
  }
  fuzz::Require(st.ok(), "a listing within the limits failed");
  fuzz::Require(got == want, "names differ from the lines sent");
  return 0;
}
