#include "base/process.h"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/thread.h"

#ifndef _WIN32
// The functions the trace below passes through, innermost first. They have
// external linkage, so the test program exports their names as the tool
// does its own; each calls the next through a volatile pointer, so none is
// inlined into its caller. Between them, the name forms a trace shortens: a
// const member operator, a function whose name carries an ABI tag (it
// returns a std::string), function templates (with a return type in their
// demangled names), one of them with arguments far too long to show whole.
namespace trace_names {

[[noreturn]] void Stop() {
  base::WriteTrace();
  base::ExitNow(3);
}

template <typename T>
void Wide(T) {
  void (*volatile next)() = Stop;
  next();
}

struct Step {
  void operator()(int) const {
    void (*volatile next)(std::map<std::string, std::vector<std::string>>) =
        Wide<std::map<std::string, std::vector<std::string>>>;
    next({});
  }
};

std::string Tagged(int) {
  void (Step::*volatile next)(int) const = &Step::operator();
  (Step{}.*next)(1);
  return "";
}

template <typename T>
void Nested(T) {
  std::string (*volatile next)(int) = Tagged;
  next(1);
}

void Outer() {
  void (*volatile next)(std::vector<int>) = Nested<std::vector<int>>;
  next({});
}

}  // namespace trace_names

namespace {

// Two functions without exported names, one after the other.
void Hidden1() {
  void (*volatile next)() = trace_names::Outer;
  next();
}
void Hidden2() {
  void (*volatile next)() = Hidden1;
  next();
}

}  // namespace

namespace trace_names {

void Outermost() {
  void (*volatile next)() = Hidden2;
  next();
}

}  // namespace trace_names
#endif  // _WIN32

namespace base {
namespace {

// A stop from another thread, while this one waits, ends the process with
// its status and keeps what was written before, byte for byte (a CR added
// before the line feed would not match).
TEST(ExitNowDeathTest, FromAnyThreadKeepsWrittenOutput) {
  EXPECT_EXIT(
      {
        WriteStderr("written before the stop: R\xC3\xB6" "boter\n");
        Status s = StartTask([] { ExitNow(7); }, 64 * 1024);
        if (!s.ok()) ExitNow(1);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(7), "written before the stop: R\xC3\xB6" "boter\n");
}

#ifdef _WIN32
// Addresses, a frame a line.
TEST(WriteTraceDeathTest, WritesFramesToStderr) {
  EXPECT_EXIT(
      {
        WriteTrace();
        ExitNow(3);
      },
      ::testing::ExitedWithCode(3), "thread trace:\n.+\n");
}
#else
// Keeps a death test's standard error for the checks after it.
class KeepText : public ::testing::MatcherInterface<const std::string&> {
 public:
  explicit KeepText(std::string* to) : to_(to) {}
  bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
    *to_ = text;
    return true;
  }
  void DescribeTo(std::ostream* os) const override { *os << "anything"; }

 private:
  std::string* to_;
};

std::vector<std::string> Split(const std::string& line, const std::string& by) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t next; (next = line.find(by, at)) != std::string::npos; at = next + by.size())
    parts.push_back(line.substr(at, next - at));
  parts.push_back(line.substr(at));
  return parts;
}

// One line of names, innermost first, each cut to what a person reads: the
// trace's own frame left out, no parameters, qualifiers, return types or ABI
// tags, a long name cut short, unnamed frames in a row shown as one "?",
// and never an address.
TEST(WriteTraceDeathTest, NamesTheCallsOnOneLine) {
  std::string err;
  EXPECT_EXIT(trace_names::Outermost(), ::testing::ExitedWithCode(3),
              ::testing::Matcher<const std::string&>(new KeepText(&err)));

  const std::string kHead = "\nthread trace: ";
  ASSERT_EQ(err.substr(0, kHead.size()), kHead) << err;
  ASSERT_EQ(err.find('\n', kHead.size()), err.size() - 1) << "not one line: " << err;
  std::string line = err.substr(kHead.size(), err.size() - 1 - kHead.size());
  EXPECT_EQ(line.find("0x"), std::string::npos) << line;
  for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int{c} << " in " << line;

  std::vector<std::string> names = Split(line, " < ");
  const std::vector<std::string> kInnermost = {
      "trace_names::Stop",
      "trace_names::Wide<std::map<",  // the start of the long one
      "trace_names::Step::operator()",
      "trace_names::Tagged",
      "trace_names::Nested<std::vector<int, std::allocator<int> > >",
      "trace_names::Outer",
      "?",
      "trace_names::Outermost",
  };
  ASSERT_GT(names.size(), kInnermost.size()) << line;
  for (size_t i = 0; i < kInnermost.size(); ++i) {
    if (i == 1) {
      EXPECT_EQ(names[i].substr(0, kInnermost[i].size()), kInnermost[i]) << line;
      EXPECT_EQ(names[i].size(), 80u) << names[i];
      EXPECT_TRUE(names[i].ends_with("...")) << names[i];
    } else {
      EXPECT_EQ(names[i], kInnermost[i]) << line;
    }
  }
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_FALSE(names[i] == "?" && names[i - 1] == "?") << line;
}
#endif

}  // namespace
}  // namespace base
