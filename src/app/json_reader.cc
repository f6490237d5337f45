#include "app/json_reader.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/text.h"

namespace app {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes a string holds as they are: printable ASCII but '"' and '\'.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Whether the 8 bytes at `p` are all plain, tested at once: none has its top
// bit set, is below 0x20, or is '"' or '\\'.
bool AllPlain(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  constexpr uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
  // A byte of x is zero where (x - 1) & ~x has its top bit set; exact for
  // the lowest such byte, and any borrow past it only marks bytes above, so
  // "some byte is zero" is exact.
  auto zero_byte = [&](uint64_t x) { return (x - kOnes) & ~x & kTops; };
  uint64_t special = w & kTops;                    // 0x80 and above
  special |= (w - kOnes * 0x20) & ~w & kTops;      // below 0x20
  special |= zero_byte(w ^ (kOnes * '"'));
  special |= zero_byte(w ^ (kOnes * '\\'));
  return special == 0;
}
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Appends the code point `cp` in UTF-8.
void AppendUtf8(std::string* out, unsigned cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

JsonReader::JsonReader(std::string_view text)
    : pos_(text.data()), end_(text.data() + text.size()) {}

JsonReader::JsonReader(store::ReadableFile* file)
    : pos_(nullptr), end_(nullptr), file_(file), buffer_(new char[kBufferSize]) {}

bool JsonReader::Refill() {
  if (!file_ || !ok()) return false;
  size_t got = 0;
  if (base::Status st = file_->Read(buffer_.get(), kBufferSize, &got); !st.ok()) {
    Fail("read: " + st.text());
    return false;
  }
  pos_ = buffer_.get();
  end_ = pos_ + got;
  return got > 0;
}

bool JsonReader::Fail(std::string why) {
  if (ok()) failure_ = std::move(why);
  pos_ = end_ = nullptr;
  file_ = nullptr;  // nothing more is read
  return false;
}

void JsonReader::SkipSpaceRun() {
  for (;;) {
    while (pos_ < end_ && IsSpace(static_cast<unsigned char>(*pos_))) ++pos_;
    if (pos_ < end_ || !Refill()) return;
  }
}

bool JsonReader::Expect(char c) {
  SkipSpace();
  if (PeekByte() != static_cast<unsigned char>(c))
    return Fail(std::string("expected '") + c + "'");
  ++pos_;
  return true;
}

bool JsonReader::Literal(std::string_view word) {
  for (char c : word) {
    if (PeekByte() != static_cast<unsigned char>(c)) return Fail("not a JSON value");
    ++pos_;
  }
  return true;
}

JsonReader::Kind JsonReader::Peek() {
  SkipSpace();
  switch (PeekByte()) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
    case 'f':
      return Kind::kBool;
    case 'n':
      return Kind::kNull;
    case '-':
      return Kind::kNumber;
    default:
      return IsDigit(PeekByte()) ? Kind::kNumber : Kind::kNone;
  }
}

bool JsonReader::EnterObject() {
  if (!Expect('{')) return false;
  first_.push_back(true);
  return true;
}

bool JsonReader::EnterArray() {
  if (!Expect('[')) return false;
  first_.push_back(true);
  return true;
}

bool JsonReader::NextKey(std::string* key) {
  SkipSpace();
  if (!ok() || first_.empty()) return false;
  if (PeekByte() == '}') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back() && !Expect(',')) return false;
  first_.back() = false;
  SkipSpace();
  if (PeekByte() != '"') return Fail("expected a key");
  return ReadString(key) && Expect(':');
}

bool JsonReader::NextItem() {
  SkipSpace();
  if (!ok() || first_.empty()) return false;
  if (PeekByte() == ']') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back() && !Expect(',')) return false;
  first_.back() = false;
  return true;
}

bool JsonReader::Hex4(unsigned* value) {
  *value = 0;
  for (int i = 0; i < 4; ++i) {
    int c = PeekByte();
    unsigned d;
    if (IsDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return Fail("a \\u escape without four hex digits");
    }
    ++pos_;
    *value = *value << 4 | d;
  }
  return true;
}

// After the backslash.
bool JsonReader::Escape(std::string* text) {
  int c = PeekByte();
  if (c < 0) return Fail("a string without its end");
  ++pos_;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      text->push_back(static_cast<char>(c));
      return true;
    case 'b':
      text->push_back('\b');
      return true;
    case 'f':
      text->push_back('\f');
      return true;
    case 'n':
      text->push_back('\n');
      return true;
    case 'r':
      text->push_back('\r');
      return true;
    case 't':
      text->push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return Fail("an unknown escape");
  }
  unsigned cp;
  if (!Hex4(&cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("a lone low surrogate");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    unsigned low;
    if (!Literal("\\u") || !Hex4(&low)) return Fail("a high surrogate without its pair");
    if (low < 0xDC00 || low > 0xDFFF) return Fail("a high surrogate without its pair");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  AppendUtf8(text, cp);
  return true;
}

// A byte of 0x80 or above starts a sequence that must be valid UTF-8.
bool JsonReader::Utf8Sequence(std::string* text) {
  char seq[4];
  size_t n = 0;
  seq[n++] = static_cast<char>(PeekByte());
  ++pos_;
  while (n < 4 && PeekByte() >= 0x80 && PeekByte() <= 0xBF) {
    seq[n++] = static_cast<char>(PeekByte());
    ++pos_;
  }
  if (base::Utf8SequenceLength(std::string_view(seq, n)) != n) return Fail("a string that is not UTF-8");
  text->append(seq, n);
  return true;
}

bool JsonReader::ReadString(std::string* text) {
  text->clear();
  if (!Expect('"')) return false;
  for (;;) {
    // The plain bytes up to the next one that needs a look, at once.
    const char* run = pos_;
    while (end_ - run >= 8 && AllPlain(run)) run += 8;
    while (run < end_ && kPlain[static_cast<unsigned char>(*run)]) ++run;
    text->append(pos_, run);
    pos_ = run;
    int c = PeekByte();
    if (c < 0) return Fail("a string without its end");
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (!Escape(text)) return false;
    } else if (c < 0x20) {
      return Fail("a control character in a string");
    } else if (c >= 0x80) {
      if (!Utf8Sequence(text)) return false;
    }
  }
}

bool JsonReader::NumberText(std::string* text) {
  text->clear();
  SkipSpace();
  auto take = [&] {
    text->push_back(static_cast<char>(PeekByte()));
    ++pos_;
  };
  auto digits = [&] {
    if (!IsDigit(PeekByte())) return false;
    while (IsDigit(PeekByte())) take();
    return true;
  };
  if (PeekByte() == '-') take();
  if (PeekByte() == '0') {
    take();
  } else if (!digits()) {
    return Fail("not a number");
  }
  if (PeekByte() == '.') {
    take();
    if (!digits()) return Fail("not a number");
  }
  if (PeekByte() == 'e' || PeekByte() == 'E') {
    take();
    if (PeekByte() == '+' || PeekByte() == '-') take();
    if (!digits()) return Fail("not a number");
  }
  return true;
}

bool JsonReader::ReadNumber(uint64_t* value, std::string_view what) {
  std::string text;
  if (!NumberText(&text)) return false;
  if (text[0] == '-') return Fail(std::string(what) + ": a negative number");
  uint64_t v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return Fail(std::string(what) + ": not a whole number");
    auto d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return Fail(std::string(what) + ": too large");
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

bool JsonReader::ReadNull() {
  SkipSpace();
  return Literal("null");
}

bool JsonReader::Skip() {
  // The arrays and objects open within the value, as their closing bytes.
  std::string open;
  std::string scratch;
  do {
    switch (Peek()) {
      case Kind::kObject:
        ++pos_;
        SkipSpace();
        if (PeekByte() == '}') {
          ++pos_;
        } else {
          open.push_back('}');
          if (PeekByte() != '"') return Fail("expected a key");
          if (!ReadString(&scratch) || !Expect(':')) return false;
          continue;
        }
        break;
      case Kind::kArray:
        ++pos_;
        SkipSpace();
        if (PeekByte() == ']') {
          ++pos_;
        } else {
          open.push_back(']');
          continue;
        }
        break;
      case Kind::kString:
        if (!ReadString(&scratch)) return false;
        break;
      case Kind::kNumber:
        if (!NumberText(&scratch)) return false;
        break;
      case Kind::kBool:
        if (!Literal(PeekByte() == 't' ? "true" : "false")) return false;
        break;
      case Kind::kNull:
        if (!Literal("null")) return false;
        break;
      case Kind::kNone:
        return Fail("not a JSON value");
    }
    // After a value: the next of its array or object, or the ends of those
    // that it ends.
    while (!open.empty()) {
      SkipSpace();
      int c = PeekByte();
      if (c == open.back()) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (c != ',') return Fail(std::string("expected ',' or '") + open.back() + "'");
      ++pos_;
      if (open.back() == '}') {
        SkipSpace();
        if (PeekByte() != '"') return Fail("expected a key");
        if (!ReadString(&scratch) || !Expect(':')) return false;
      }
      break;
    }
  } while (!open.empty() && ok());
  return ok();
}

bool JsonReader::AtEnd() {
  SkipSpace();
  if (PeekByte() >= 0) return Fail("more after the value");
  return ok();
}

}  // namespace app
