// Reading JSON one value at a time, for readers of a known form that walk
// it themselves and pass over what they do not know: from text in memory or
// straight from a file, a buffer at a time, so that a file of many megabytes
// is never held whole. Strict JSON (RFC 8259) in UTF-8, without a byte-order
// mark: a string that is not valid UTF-8 or holds a control character, a
// lone surrogate escape, a number out of the grammar or anything after the
// one top-level value is a failure. The reader never recurses: a value
// passed over is walked with a stack of its own, so nesting however deep
// costs no call stack.
//
// Every call after a failure fails too; failure() says what the first was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "store/env.h"

namespace app {

class JsonReader {
 public:
  enum class Kind { kObject, kArray, kString, kNumber, kBool, kNull, kNone };

  explicit JsonReader(std::string_view text);
  // Reads `file` as it goes; a failed read fails the reader with its text.
  explicit JsonReader(store::ReadableFile* file);

  // The kind of the next value, read no further than its first byte; kNone
  // at the end, on a byte no value starts with, or after a failure.
  Kind Peek();

  // An object: Enter reads its "{", and each NextKey the "," before the
  // next member (if any), its key and ":", or gives false and reads the "}"
  // at its end. The same for an array: Enter reads "[", NextItem the ",",
  // or gives false at "]".
  bool EnterObject();
  bool NextKey(std::string* key);
  bool EnterArray();
  bool NextItem();

  // One value of its kind. ReadNumber gives a non-negative whole number
  // that fits in 64 bits; any other number fails with `what` and the
  // reason.
  bool ReadString(std::string* text);
  bool ReadNumber(uint64_t* value, std::string_view what);
  bool ReadNull();
  // Passes over the next value, whatever it holds.
  bool Skip();
  // Whether nothing but white space is left.
  bool AtEnd();

  // Fails the reader with `why`, unless it failed already; returns false.
  bool Fail(std::string why);
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  // The next byte, -1 at the end of the input (or after a failed read).
  int PeekByte() {
    if (pos_ == end_ && !Refill()) return -1;
    return static_cast<unsigned char>(*pos_);
  }
  bool Refill();
  // Most calls find no white space at all, or a single space.
  void SkipSpace() {
    if (pos_ < end_ && static_cast<unsigned char>(*pos_) > ' ') return;
    SkipSpaceRun();
  }
  void SkipSpaceRun();
  bool Expect(char c);
  bool Literal(std::string_view word);
  // The number's text, checked against the grammar.
  bool NumberText(std::string* text);
  // Four hex digits of a \u escape.
  bool Hex4(unsigned* value);
  bool Escape(std::string* text);
  bool Utf8Sequence(std::string* text);

  const char* pos_;
  const char* end_;
  store::ReadableFile* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  // For each object or array entered and not yet left: whether its first
  // member or item is still to come (no "," before it).
  std::vector<char> first_;
  std::string failure_;
};

}  // namespace app
