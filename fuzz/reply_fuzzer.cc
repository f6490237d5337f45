// The control connection's reply reader over arbitrary server bytes: a
// conversation of replies read one after another, as the client does.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "ftp/line_reader.h"
#include "ftp/reply.h"
#include "testing/memory_source.h"

namespace {

// What callers ask for: nothing, a first digit, two digits, a whole code,
// and values outside the checked ranges.
constexpr int kExpected[] = {0, 1, 2, 3, 5, 22, 200, 221, 226, 227, 999, 1000, -1};

// What one reply read gave, to compare the readings of one input.
struct Seen {
  int code;
  std::string msg, err;
  bool operator==(const Seen&) const = default;
};

// Reads replies from `stream` until it ends or a line is too long.
std::vector<Seen> Converse(ftp::ByteSource* stream, int exp) {
  // As the control connection reads: a 4096-byte buffer growing to 1 MiB.
  ftp::LineReader reader(stream, 4096, 1 << 20, /*drop_cr_at_end=*/false);
  std::vector<Seen> seen;
  // Every reply reads at least one line, so the stream ends well before
  // this; the bound only guards against a reader that stops consuming.
  for (int i = 0; i <= 1 << 17; ++i) {
    ftp::Reply r = ftp::ReadReply(reader, exp);
    seen.push_back({r.code, r.msg, r.err.text()});
    if (r.code == 0) {
      fuzz::Require(!r.err.ok(), "a reply without code succeeded");
      fuzz::Require(r.msg.empty(), "a reply without code has a message");
      if (r.err.text() == "EOF" || r.err.text().starts_with("line too long")) return seen;
    } else {
      fuzz::Require(r.code >= 100 && r.code <= 999, "code outside 100..999");
    }
  }
  fuzz::Require(false, "the reader stopped consuming the stream");
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int exp = kExpected[data[0] % std::size(kExpected)];
  const std::string_view bytes = fuzz::Text(data + 1, size - 1);
  std::vector<Seen> first;
  for (size_t piece : fuzz::kPieces) {
    testing_util::MemorySource stream(bytes, piece);
    std::vector<Seen> seen = Converse(&stream, exp);
    if (piece == fuzz::kWhole)
      first = std::move(seen);
    else
      fuzz::Require(seen == first, "replies depend on how the bytes arrive");
  }
  return 0;
}
