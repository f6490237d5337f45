// The run record reader over arbitrary content: read whole from memory, and
// from a file one byte a read with its robots handed over one at a time, it
// must come to the same answer and the same robots; a record that reads
// whole reads when its head alone is read, with the same State and nothing
// else than its head says (fields after its robots are not read then).
//
// An input that starts with "D" and two bytes n is read as the rest wrapped
// in n levels (up to 65535) of arrays and objects under a key the reader
// passes over, so that deep nesting is reached at once.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "archive/record.h"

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

bool SameHead(const archive::RunRecord& a, const archive::RunRecord& b) {
  return a.tool == b.tool && a.kind == b.kind && a.run == b.run && a.started == b.started &&
         a.ended == b.ended && a.state == b.state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = Content(fuzz::Text(data, size));
  archive::RunRecord whole;
  base::Status st = archive::ParseRecord(text, &whole);
  fuzz::Require(st.ok() || !st.text().empty(), "a failure without a text");
  for (size_t piece : fuzz::kPieces) {
    Bytes file(text, piece);
    archive::RunRecord head;
    std::vector<archive::RecordRobot> robots;
    base::Status streamed = archive::ReadRecord(
        file, &head, [&](const archive::RecordRobot& r) { robots.push_back(r); });
    fuzz::Require(streamed.ok() == st.ok(), "read in pieces, a record comes out otherwise");
    if (!st.ok()) continue;
    fuzz::Require(SameHead(head, whole) && head.robots.empty(),
                  "read in pieces, a record's fields differ");
    fuzz::Require(robots == whole.robots, "read in pieces, the robots differ");
    Bytes again(text, piece);
    archive::RunRecord alone;
    fuzz::Require(archive::ReadRecordHead(again, &alone).ok() && alone.state == whole.state &&
                      (alone.tool.empty() || alone.tool == whole.tool) &&
                      (alone.kind.empty() || alone.kind == whole.kind) &&
                      (alone.run == 0 || alone.run == whole.run) &&
                      (alone.started.empty() || alone.started == whole.started) &&
                      (alone.ended.empty() || alone.ended == whole.ended),
                  "its head read alone differs");
  }
  return 0;
}
