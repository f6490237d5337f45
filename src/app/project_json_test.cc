#include "app/project_json.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

Project Make(std::string dest, std::string version,
             std::optional<std::vector<Robot>> robots) {
  Project p;
  p.Destination = std::move(dest);
  p.Version = std::move(version);
  p.Robots = std::move(robots);
  return p;
}

void ExpectProject(const Project& got, const Project& want,
                   const std::string& input) {
  EXPECT_EQ(got.Destination, want.Destination) << input;
  EXPECT_EQ(got.Version, want.Version) << input;
  EXPECT_EQ(got.Robots, want.Robots) << input;
}

TEST(EncodeProject, ExactBytes) {
  EXPECT_EQ(EncodeProject(Make("C:\\Backups", "1.0.0", std::nullopt)),
            R"({"Destination":"C:\\Backups","Version":"1.0.0","Robots":null})");
  EXPECT_EQ(EncodeProject(Make("", "", std::vector<Robot>{})),
            R"({"Destination":"","Version":"","Robots":[]})");
  EXPECT_EQ(
      EncodeProject(Make("D:\\Backups", "1.0.0",
                         std::vector<Robot>{{"R1", "192.0.2.10"},
                                            {"a<b>&", "h\n"}})),
      R"({"Destination":"D:\\Backups","Version":"1.0.0","Robots":[)"
      R"({"Name":"R1","Host":"192.0.2.10"},)"
      R"({"Name":"a\u003cb\u003e\u0026","Host":"h\n"}]})");
}

TEST(ParseProject, ReadsByTheMatchingRules) {
  using V = std::vector<Robot>;
  struct {
    std::string in;
    Project want;
  } cases[] = {
      {R"({"Destination":"D:\\B","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1"}]})",
       Make("D:\\B", "1.0.0", V{{"R1", "h1"}})},
      // White space between tokens, keys in any order.
      {" {\n \"Robots\" : [ ] ,\t\"Version\":\"2\", \"Destination\":\"d\"\r\n}\n",
       Make("d", "2", V{})},
      // Missing keys and null leave fields empty; null Robots is absent.
      {"{}", Make("", "", std::nullopt)},
      {R"({"Destination":null,"Version":null,"Robots":null})",
       Make("", "", std::nullopt)},
      {R"({"Robots":[{},{"Name":null,"Host":"h"},null]})",
       Make("", "", V{{"", ""}, {"", "h"}, {"", ""}})},
      // Keys that differ only in letter case.
      {R"({"destination":"d","VERSION":"v","robots":[{"nAmE":"n","host":"h"}]})",
       Make("d", "v", V{{"n", "h"}})},
      // An exact key wins over a case variant wherever it stands.
      {R"({"destination":"x","Destination":"d","DESTINATION":"y"})",
       Make("d", "", std::nullopt)},
      // Without an exact key, the last case variant wins; repeats of one
      // key keep the last value.
      {R"({"destination":"x","DESTINATION":"y"})", Make("y", "", std::nullopt)},
      {R"({"Destination":"x","Destination":"y"})", Make("y", "", std::nullopt)},
      // Unknown keys are skipped whatever they hold.
      {R"({"Extra":{"a":[1,2,{"b":null}]},"Destination":"d","Robots":[{"Name":"n","Port":21}],"x":1.5})",
       Make("d", "", V{{"n", ""}})},
      // Escapes are decoded; a leading byte-order mark is tolerated.
      {R"({"Destination":"a\u0026b\u003c\u2028\ud83d\ude00\/"})",
       Make("a&b<\u2028\U0001F600/", "", std::nullopt)},
      {"\xEF\xBB\xBF{\"Version\":\"1\"}", Make("", "1", std::nullopt)},
  };
  for (const auto& c : cases) {
    Project p;
    base::Status s = ParseProject(c.in, &p);
    ASSERT_TRUE(s.ok()) << c.in << ": " << s.text();
    ExpectProject(p, c.want, c.in);
  }
}

TEST(ParseProject, RejectsInvalidContent) {
  struct {
    std::string in;
    std::string error;  // part of the error's text
  } cases[] = {
      {"", "the file is empty"},
      {" \n", "unexpected end of input"},
      {"{", "parse error at line 1, column 2"},
      {R"({"Destination":"d",})", "parse error"},
      {R"({"Destination":"d"} {})", "parse error"},
      {"{\"Destination\":\"d\"}x", "parse error"},
      {"[]", "top level: expected an object, found array"},
      {"null", "top level: expected an object, found null"},
      {R"("text")", "top level: expected an object, found string"},
      {R"({"Destination":5})", "\"Destination\": expected a string or null, found number"},
      {R"({"version":{}})", "\"Version\": expected a string or null, found object"},
      {R"({"Destination":true})", "found boolean"},
      {R"({"Robots":"R1"})", "\"Robots\": expected an array or null, found string"},
      {R"({"Robots":{}})", "found object"},
      {R"({"Robots":[{"Name":"a"},"R2"]})",
       "robot 2 in \"Robots\": expected an object or null, found string"},
      {R"({"Robots":[{"Name":"a"},{"host":[]}]})",
       "\"Host\" of robot 2 in \"Robots\": expected a string or null, found array"},
      // Bytes that are not UTF-8 (Latin-1 ü), and an unpaired surrogate.
      {"{\"Destination\":\"M\xfcller\"}", "ill-formed UTF-8"},
      {R"({"Destination":"\ud800"})", "surrogate"},
      {"{\"Destination\":\"a\nb\"}", "control character"},
      {R"({"Destination":"d","X":1e999})", "number overflow"},
      {R"({"Keep":-1})", "\"Keep\": expected a whole number from 0 up or null, found number"},
      {R"({"Keep":2.5})", "\"Keep\": expected a whole number from 0 up"},
      {R"({"keep":1e3})", "\"Keep\": expected a whole number from 0 up"},
      {R"({"Keep":"3"})", "\"Keep\": expected a whole number from 0 up or null, found string"},
      {R"({"Keep":18446744073709551616})", "\"Keep\": expected a whole number from 0 up"},
  };
  for (const auto& c : cases) {
    Project p;
    p.Destination = "stale";
    base::Status s = ParseProject(c.in, &p);
    ASSERT_FALSE(s.ok()) << c.in;
    EXPECT_NE(s.text().find(c.error), std::string::npos)
        << c.in << " gave: " << s.text();
    EXPECT_EQ(p.Destination, "") << c.in;
    EXPECT_FALSE(p.Robots.has_value()) << c.in;
  }
}

TEST(ParseProject, ReadsBackWhatIsWritten) {
  Project in = Make("a<b>&\"\\\t\x01\u2028 é/",  "1.0.0",
                    std::vector<Robot>{{"R1", "10.0.0.1"}, {"", ""}, {"R1", "x"}});
  Project out;
  ASSERT_TRUE(ParseProject(EncodeProject(in), &out).ok());
  ExpectProject(out, in, "round trip");

  // Invalid UTF-8 in memory comes back as U+FFFD, one per bad byte.
  in = Make("a\xff\xe2\x82z", "", std::nullopt);
  ASSERT_TRUE(ParseProject(EncodeProject(in), &out).ok());
  EXPECT_EQ(out.Destination, "a\uFFFD\uFFFD\uFFFDz");
}

// Keep is written after the robots when it is set, and not at all
// otherwise, so a project without it is written as it always was; it is
// read by the same rules as the other keys.
TEST(ProjectKeep, WrittenOnlyWhenSetAndReadBack) {
  Project p = Make("d", "1.0.0", std::vector<Robot>{{"R1", "h"}});
  EXPECT_EQ(EncodeProject(p),
            R"({"Destination":"d","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h"}]})");
  p.Keep = 30;
  const std::string text = EncodeProject(p);
  EXPECT_EQ(text,
            R"({"Destination":"d","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h"}],"Keep":30})");
  Project out;
  ASSERT_TRUE(ParseProject(text, &out).ok());
  EXPECT_EQ(out.Keep, std::optional<uint64_t>(30));
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::optional<uint64_t>>>{
           {R"({"KEEP":0})", 0},
           {R"({"Keep":null})", std::nullopt},
           {R"({})", std::nullopt},
           {R"({"Keep":18446744073709551615})", UINT64_MAX}}) {
    ASSERT_TRUE(ParseProject(in, &out).ok()) << in;
    EXPECT_EQ(out.Keep, want) << in;
  }
}

// Nesting is bounded before the library sees the content, whatever its
// shape; brackets inside strings are text, not nesting.
TEST(ParseProject, NestingBeyondTheBoundFails) {
  auto arrays = [](int n) {
    return "{\"X\":" + std::string(n, '[') + std::string(n, ']') + "}";
  };
  auto objects = [](int n) {
    std::string s = "{\"X\":";
    for (int i = 0; i < n - 1; ++i) s += "{\"a\":";
    return s + "1" + std::string(n, '}');
  };
  struct {
    std::string in;
    bool ok;
  } cases[] = {
      {arrays(63), true},  // 64 levels with the top object
      {arrays(64), false},
      {objects(64), true},
      {objects(65), false},
      {arrays(50000), false},
      {arrays(50000).substr(0, 30000), false},  // never closed
      {"{\"Robots\":[{\"Name\":" + std::string(100000, '[') + "}]}", false},
      {"{\"Destination\":\"" + std::string(1000, '[') + "\\\"{{\"}", true},
  };
  for (const auto& c : cases) {
    Project p;
    base::Status s = ParseProject(c.in, &p);
    EXPECT_EQ(s.ok(), c.ok) << c.in.substr(0, 80) << " gave: " << s.text();
    if (!c.ok) {
      EXPECT_EQ(s.text(), "nested too deeply");
    }
  }
}

}  // namespace
}  // namespace app
