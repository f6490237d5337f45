// Lines from a stream of bytes, however the stream hands them over.
#include "ftp/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_source.h"

namespace ftp {
namespace {

using Strings = std::vector<std::string>;

struct Case {
  const char* name;
  std::string bytes;
  bool drop_cr_at_end;
  Strings lines;    // read before the end or the failure
  std::string err;  // empty: the stream's end is reached
};

// Reads lines of at most 8 bytes, with a buffer that starts at 4 bytes.
void Expect(const Case& c, size_t piece) {
  testing_util::MemorySource src(c.bytes, piece);
  LineReader reader(&src, 4, 8, c.drop_cr_at_end);
  Strings lines;
  std::string line;
  for (;;) {
    bool end = false;
    base::Status st = reader.ReadLine(&line, &end);
    if (!st.ok()) {
      EXPECT_EQ(st.text(), c.err);
      break;
    }
    if (end) {
      EXPECT_EQ(c.err, "");
      break;
    }
    lines.push_back(line);
  }
  EXPECT_EQ(lines, c.lines);
}

TEST(LineReaderTest, LinesWhateverTheReadSizes) {
  const Case cases[] = {
      {"LF and CR LF", "a\r\nb\n\nc\n", false, {"a", "b", "", "c"}, ""},
      {"only one CR before LF goes", "a\r\r\n", false, {"a\r"}, ""},
      {"a last line without LF", "a\nbc", false, {"a", "bc"}, ""},
      {"keeps its CR", "a\nbc\r", false, {"a", "bc\r"}, ""},
      {"or drops one", "a\nbc\r\r", true, {"a", "bc\r"}, ""},
      {"nothing", "", false, {}, ""},
      {"8 bytes fit", "12345678\n87654321", false, {"12345678", "87654321"}, ""},
      {"9 do not", "1\n123456789\n", false, {"1"}, "line too long: more than 8 bytes"},
      {"nor at the end", "123456789", false, {}, "line too long: more than 8 bytes"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{1000}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Expect(c, piece);
    }
  }
}

TEST(LineReaderTest, AFailedReadIsReturned) {
  testing_util::MemorySource src("a\nb");
  src.FailAtEnd("read: Connection reset by peer");
  LineReader reader(&src, 4, 8, false);
  std::string line;
  bool end = false;
  ASSERT_TRUE(reader.ReadLine(&line, &end).ok());
  EXPECT_EQ(line, "a");
  EXPECT_EQ(reader.ReadLine(&line, &end).text(), "read: Connection reset by peer");
}

}  // namespace
}  // namespace ftp
