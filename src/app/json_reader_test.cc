// The JSON reader: what is JSON and what is not, strings and numbers as
// read, values passed over, and the same answers from a file read a few
// bytes at a time as from text in memory.
#include "app/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace app {
namespace {

// A file that hands out `piece` bytes per read, so that every token is cut
// somewhere; or fails its read after `fail_after` bytes.
class PieceFile final : public store::ReadableFile {
 public:
  PieceFile(std::string content, size_t piece, size_t fail_after = SIZE_MAX)
      : content_(std::move(content)), piece_(piece), fail_after_(fail_after) {}
  base::Status Read(char* buf, size_t cap, size_t* got) override {
    if (pos_ >= fail_after_) return base::Status::Error("Input/output error");
    *got = std::min({cap, piece_, content_.size() - pos_, fail_after_ - pos_});
    content_.copy(buf, *got, pos_);
    pos_ += *got;
    return {};
  }

 private:
  std::string content_;
  size_t piece_, pos_ = 0, fail_after_;
};

// Whether `text` is one JSON value and nothing else, as the reader finds
// when it passes over it: from memory, and from a file in pieces of 1, 2
// and 3 bytes (all must agree).
bool IsJson(const std::string& text) {
  JsonReader whole(text);
  bool ok = whole.Skip() && whole.AtEnd();
  for (size_t piece : {1, 2, 3}) {
    PieceFile file(text, piece);
    JsonReader in(&file);
    bool in_pieces = in.Skip() && in.AtEnd();
    EXPECT_EQ(in_pieces, ok) << text << " in pieces of " << piece;
  }
  return ok;
}

TEST(JsonReaderTest, WhatIsJson) {
  for (const char* text : {
           "{}", "[]", " {\"a\" : [1, -2.5e+3, 0, 0.0, 1E9, true, false, null, \"x\"]} \r\n\t",
           "\"\"", "0", "-0", "123456789012345678901234567890", "null",
           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
           "{\"a\": {\"b\": {}, \"c\": []}, \"d\": [{}, {\"e\": [[]]}]}",
           "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\ud83d\\ude00\"",
           "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
       })
    EXPECT_TRUE(IsJson(text)) << text;
  for (const char* text : {
           "", " ", "{", "}", "[", "[1,]", "[,1]", "[1 2]", "{\"a\"}", "{\"a\":}", "{\"a\":1,}",
           "{,\"a\":1}", "{\"a\" 1}", "{a:1}", "{1:1}", "[1]]", "[1] [2]", "{} x", "01", "1.",
           ".5", "-", "+1", "1e", "1e+", "0x1", "tru", "nul", "True", "NaN", "'a'", "\"a",
           "\"a\\\"", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\ud800\"", "\"\\udc00\"",
           "\"\\ud800\\u0041\"", "\"a\tb\"", "\"a\nb\"", "\"\x01\"", "\"\xff\"", "\"\xc3\"",
           "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\x80\"",
           "\xef\xbb\xbf{}",
       })
    EXPECT_FALSE(IsJson(text)) << text;
}

// Long plain runs are tested eight bytes at a time: a byte that needs a
// look is found wherever it stands in such a run.
TEST(JsonReaderTest, EveryPlaceInALongString) {
  for (size_t at = 0; at < 24; ++at) {
    auto with = [&](const std::string& part) {
      return "\"" + std::string(at, 'a') + part + std::string(23 - at, 'b') + "\"";
    };
    for (const char* bad : {"\x01", "\x1f", "\n", "\xff", "\xc3", "\x80", "\"x"})
      EXPECT_FALSE(IsJson(with(bad))) << at << " " << with(bad);
    struct {
      std::string part, want;
    } good[] = {{"\\n", "\n"}, {"\\\"", "\""}, {"\x7f", "\x7f"}, {" ", " "},
                {"\xc3\xa9", "\xc3\xa9"}, {"~", "~"}};
    for (const auto& g : good) {
      const std::string text = with(g.part);
      JsonReader in(text);
      std::string got;
      EXPECT_TRUE(in.ReadString(&got) && in.AtEnd()) << at << " " << in.failure();
      EXPECT_EQ(got, std::string(at, 'a') + g.want + std::string(23 - at, 'b')) << at;
    }
  }
}

TEST(JsonReaderTest, StringsAsRead) {
  struct {
    std::string json;
    std::string want;
  } cases[] = {
      {"\"plain\"", "plain"},
      {"\"\"", ""},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"\\u0000\"", std::string(1, '\0')},
      {"\"\\u00E9\\u20ac\"", "\xc3\xa9\xe2\x82\xac"},
      {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
      {"\"\\ufffd\"", "\xef\xbf\xbd"},
      {"\"\xe3\x83\xad\xe3\x83\x9c\"", "\xe3\x83\xad\xe3\x83\x9c"},
      {"\"" + std::string(100000, 'x') + "\"", std::string(100000, 'x')},
  };
  for (const auto& c : cases) {
    for (size_t piece : {1, 5, 1 << 20}) {
      PieceFile file(c.json, piece);
      JsonReader in(&file);
      std::string got = "stale";
      EXPECT_EQ(in.Peek(), JsonReader::Kind::kString);
      EXPECT_TRUE(in.ReadString(&got)) << in.failure();
      EXPECT_EQ(got, c.want) << c.json;
      EXPECT_TRUE(in.AtEnd());
    }
  }
}

TEST(JsonReaderTest, WholeNumbers) {
  struct {
    const char* json;
    bool ok;
    uint64_t want;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"-1", false, 0},
      {"-0", false, 0},
      {"1.0", false, 0},
      {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    JsonReader in(c.json);
    uint64_t got = 0;
    EXPECT_EQ(in.ReadNumber(&got, "\"Size\""), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.json;
    } else {
      EXPECT_EQ(in.failure().rfind("\"Size\": ", 0), 0u) << in.failure();
    }
  }
}

// An object walked member by member, with a value passed over in between.
TEST(JsonReaderTest, WalkingAnObject) {
  const std::string text =
      R"({"Name": "R1", "Skip": {"a": [1, {"b": null}], "c": "}"}, "Files": [7, 8], "Last": null})";
  for (size_t piece : {1, 4, 1 << 20}) {
    PieceFile file(text, piece);
    JsonReader in(&file);
    std::vector<std::string> keys;
    std::vector<uint64_t> numbers;
    std::string key, name;
    ASSERT_TRUE(in.EnterObject());
    while (in.NextKey(&key)) {
      keys.push_back(key);
      if (key == "Name") {
        ASSERT_TRUE(in.ReadString(&name));
      } else if (key == "Files") {
        ASSERT_TRUE(in.EnterArray());
        while (in.NextItem()) ASSERT_TRUE(in.ReadNumber(&numbers.emplace_back(), "n"));
      } else if (key == "Last") {
        ASSERT_EQ(in.Peek(), JsonReader::Kind::kNull);
        ASSERT_TRUE(in.ReadNull());
      } else {
        ASSERT_TRUE(in.Skip());
      }
    }
    EXPECT_TRUE(in.AtEnd()) << in.failure();
    EXPECT_EQ(keys, (std::vector<std::string>{"Name", "Skip", "Files", "Last"}));
    EXPECT_EQ(name, "R1");
    EXPECT_EQ(numbers, (std::vector<uint64_t>{7, 8}));
  }
}

// The first failure stays, and everything after it fails.
TEST(JsonReaderTest, AFailureStays) {
  JsonReader in("[1, x, 2]");
  ASSERT_TRUE(in.EnterArray());
  ASSERT_TRUE(in.NextItem());
  uint64_t n;
  ASSERT_TRUE(in.ReadNumber(&n, "n"));
  ASSERT_TRUE(in.NextItem());
  EXPECT_EQ(in.Peek(), JsonReader::Kind::kNone);
  EXPECT_FALSE(in.Skip());
  EXPECT_EQ(in.failure(), "not a JSON value");
  EXPECT_FALSE(in.NextItem());
  EXPECT_FALSE(in.AtEnd());
  EXPECT_EQ(in.failure(), "not a JSON value");
}

TEST(JsonReaderTest, AFailedReadFailsTheReader) {
  PieceFile file("{\"a\": \"" + std::string(1000, 'x') + "\"}", 100, 500);
  JsonReader in(&file);
  EXPECT_FALSE(in.Skip());
  EXPECT_EQ(in.failure(), "read: Input/output error");
}

}  // namespace
}  // namespace app
