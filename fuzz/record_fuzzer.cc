// The run record reader over arbitrary content: read whole from memory, and
// from a file one byte a read with its robots handed over one at a time, it
// must come to the same answer and the same robots.
//
// An input that starts with "D" and two bytes n is read as the rest wrapped
// in n levels (up to 65535) of arrays and objects under a key the reader
// passes over, so that deep nesting is reached at once.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "app/run_record.h"

namespace {

std::string Content(std::string_view in) {
  if (in.size() < 3 || in[0] != 'D') return std::string(in);
  size_t n = static_cast<unsigned char>(in[1]) << 8 | static_cast<unsigned char>(in[2]);
  std::string_view rest = in.substr(3);
  std::string out = "{\"State\":\"complete\",\"X\":";
  for (size_t i = 0; i < n; ++i) out += i % 2 ? "{\"a\":" : "[";
  out += rest;
  for (size_t i = n; i > 0; --i) out += (i - 1) % 2 ? "}" : "]";
  return out + ",\"Robots\":[{\"Name\":\"R\",\"Files\":[]}]}";
}

class Bytes final : public store::ReadableFile {
 public:
  explicit Bytes(std::string_view text, size_t piece) : text_(text), piece_(piece) {}
  base::Status Read(char* buf, size_t cap, size_t* got) override {
    *got = std::min({cap, piece_, text_.size()});
    text_.copy(buf, *got);
    text_.remove_prefix(*got);
    return {};
  }

 private:
  std::string_view text_;
  size_t piece_;
};

bool SameRobot(const app::RecordRobot& a, const app::RecordRobot& b) {
  return a.name == b.name && a.host == b.host && a.state == b.state &&
         a.failures == b.failures && a.files == b.files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = Content(fuzz::Text(data, size));
  app::RunRecord whole;
  base::Status st = app::ParseRecord(text, &whole);
  fuzz::Require(st.ok() || !st.text().empty(), "a failure without a text");
  for (size_t piece : fuzz::kPieces) {
    Bytes file(text, piece);
    app::RunRecord head;
    std::vector<app::RecordRobot> robots;
    base::Status streamed =
        app::ReadRecord(file, &head, [&](const app::RecordRobot& r) { robots.push_back(r); });
    fuzz::Require(streamed.ok() == st.ok(), "read in pieces, a record comes out otherwise");
    if (!st.ok()) continue;
    fuzz::Require(head.tool == whole.tool && head.kind == whole.kind &&
                      head.started == whole.started && head.ended == whole.ended &&
                      head.state == whole.state && head.robots.empty(),
                  "read in pieces, a record's fields differ");
    fuzz::Require(robots.size() == whole.robots.size(), "read in pieces, robots are missing");
    for (size_t i = 0; i < robots.size(); ++i)
      fuzz::Require(SameRobot(robots[i], whole.robots[i]), "read in pieces, a robot differs");
  }
  return 0;
}
