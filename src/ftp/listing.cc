#include "ftp/listing.h"

#include "ftp/line_reader.h"

namespace ftp {
namespace {

// The line buffer starts here and doubles up to one line of kMaxNameLine
// bytes plus its LF.
constexpr size_t kNameBuffer = 4096;
constexpr size_t kMaxNameLine = 65535;

}  // namespace

base::Status ReadNameList(net::Socket* data, std::vector<std::string>* names) {
  LineReader lines(data, kNameBuffer, kMaxNameLine, /*drop_cr_at_end=*/true);
  for (;;) {
    std::string name;
    bool end = false;
    if (base::Status st = lines.ReadLine(&name, &end); !st.ok()) return st;
    if (end) return {};
    names->push_back(std::move(name));
  }
}

}  // namespace ftp
