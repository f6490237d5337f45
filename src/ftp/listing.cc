#include "ftp/listing.h"

#include <fmt/format.h>

#include "ftp/line_reader.h"

namespace ftp {
namespace {

// The line buffer starts here and doubles up to one line of kMaxNameLine
// bytes plus its LF.
constexpr size_t kNameBuffer = 4096;
constexpr size_t kMaxNameLine = 65535;

}  // namespace

base::Status Listing::Add(std::string_view name) {
  if (ends_.size() == kMaxNames)
    return base::Status::Error(
        fmt::format("listing too long: more than {} names", kMaxNames));
  if (name.size() > kMaxBytes - text_.size())
    return base::Status::Error(
        fmt::format("listing too long: more than {} bytes of names", kMaxBytes));
  text_.append(name);
  ends_.push_back(static_cast<uint32_t>(text_.size()));
  return {};
}

void Listing::clear() {
  text_.clear();
  ends_.clear();
}

base::Status ReadNameList(ByteSource* data, Listing* names) {
  LineReader lines(data, kNameBuffer, kMaxNameLine, /*drop_cr_at_end=*/true);
  std::string name;
  for (;;) {
    bool end = false;
    if (base::Status st = lines.ReadLine(&name, &end); !st.ok()) return st;
    if (end) return {};
    if (base::Status st = names->Add(name); !st.ok()) return st;
  }
}

}  // namespace ftp
