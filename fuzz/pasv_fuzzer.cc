// The PASV reply's text: the hand-written scanner for the six numbers against
// the regular expression it stands for, and the target read from them.
#include <array>
#include <cstdint>
#include <regex>
#include <string>

#include "fuzz_util.h"
#include "ftp/pasv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const ftp::DigitGroupScanner scanner(6);

  std::array<std::string_view, 7> m;
  const bool found = scanner.Find(text, &m);
  // The regular expression is the reference; its matcher recurses per
  // character, so only short texts are compared.
  if (size <= 256) {
    static const std::regex re(R"(([\d]+),([\d]+),([\d]+),([\d]+),([\d]+),([\d]+))");
    std::string s(text);
    std::smatch want;
    const bool want_found = std::regex_search(s, want, re);
    fuzz::Require(found == want_found, "match found differs from the regex");
    if (found) {
      for (size_t g = 0; g < m.size(); ++g) {
        fuzz::Require(m[g].data() - text.data() == want.position(g) &&
                          m[g].size() == static_cast<size_t>(want.length(g)),
                      "group differs from the regex");
      }
    }
  }

  ftp::PassiveTarget t;
  base::Status parsed = ftp::ParsePassive(text, &t);
  fuzz::Require(parsed.ok() || !found || parsed.text().starts_with("reading number"),
                "a match that does not parse");
  if (!parsed.ok()) return 0;
  if (ftp::CheckPassiveTarget(t).ok())
    fuzz::Require(t.port >= 0 && t.port <= 65535, "accepted port out of range");
  return 0;
}
