// The control connection's reply reader over arbitrary server bytes: a
// conversation of replies read one after another, as the client does.
#include <cstdint>

#include "fuzz_util.h"
#include "ftp/line_reader.h"
#include "ftp/reply.h"

namespace {

// What callers ask for: nothing, a first digit, two digits, a whole code,
// and values outside the checked ranges.
constexpr int kExpected[] = {0, 1, 2, 3, 5, 22, 200, 221, 226, 227, 999, 1000, -1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size - 1 > fuzz::kMaxStream) return 0;
  const int exp = kExpected[data[0] % std::size(kExpected)];
  ftp::net::Socket stream = fuzz::StreamOf(fuzz::Text(data + 1, size - 1));
  // As the control connection reads: a 4096-byte buffer growing to 1 MiB.
  ftp::LineReader reader(&stream, 4096, 1 << 20, /*drop_cr_at_end=*/false);
  // Every reply reads at least one line, so the stream ends well before
  // this; the bound only guards against a reader that stops consuming.
  for (int i = 0; i <= 1 << 17; ++i) {
    ftp::Reply r = ftp::ReadReply(reader, exp);
    if (r.code == 0) {
      fuzz::Require(!r.err.ok(), "a reply without code succeeded");
      fuzz::Require(r.msg.empty(), "a reply without code has a message");
      if (r.err.text() == "EOF" || r.err.text().starts_with("line too long"))
        return 0;
    } else {
      fuzz::Require(r.code >= 100 && r.code <= 999, "code outside 100..999");
    }
  }
  fuzz::Require(false, "the reader stopped consuming the stream");
  return 0;
}
