// The project file and its dialogues, through the built tool: the first-run
// dialogue, loading, saving (bytes, permissions, failures) and the add and
// remove dialogues.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testing/run.h"
#include "testing/tool.h"

namespace testing_util {
namespace {

namespace fs = std::filesystem;

// Expected standard output, matched byte for byte with its trailing LF: each test builds the whole
// transcript it expects by joining these pieces in order, so any change to the tool's wording must
// be made here too.
const std::string kCreated = "vornatch.json config file created.\n";
const std::string kWhere = "Where should backups be stored?\n";
const std::string kConfirm = "Is this correct? (Y/N)\n";
const std::string kSaved = "Project saved.\n";
const std::string kVersion = "Vornatch version 1.0.0\n";
// The leading LF puts an empty line between the numbered list and the question.
const std::string kWhich = "\nWhich robot do you want to remove?\n";
const std::string kNoRobots =
    "Your project does not have any robots. Please run `Vornatch add` to add "
    "one.\n";

// What follows a destination answer: the trimmed answer echoed, then the Y/N question. Each time
// the question is asked again a case adds one more Dest.
std::string Dest(const std::string& d) {
  return "Destination: " + d + "\n" + kConfirm;
}
std::string AskName() {
  return "Please provide a name for the robot (e.g. R1):\n";
}
// The typed name is used as given, so an empty name is expected to give "What is 's IP address?".
std::string AskHost(const std::string& name) {
  return "What is " + name + "'s IP address?\n";
}
// "IP:" is followed by three spaces so that its value lines up with the one after "Name: ".
std::string Show(const std::string& name, const std::string& host) {
  return "Name: " + name + "\nIP:   " + host + "\n" + kConfirm;
}
// Up to and including the first LF. With no LF, find gives npos and npos + 1 wraps to 0, so the
// result is empty rather than the whole text.
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n') + 1); }

// Each test gets a fresh temporary folder, so no project file carries over between tests; cases
// inside one test reset the file themselves.
class ProjectTest : public ::testing::Test {
 protected:
  fs::path File() const { return dir_.path() / "vornatch.json"; }

  // The default umask 022 is what makes the expected mode of a new file 0644. stdin holds exactly
  // `in` and then ends, so a dialogue that wants more input stops at EOF; the timeout check flags
  // a run that hangs anyway.
  RunResult Tool(const std::vector<std::string>& words, const std::string& in,
                 mode_t umask_value = 022) {
    RunOptions o;
    o.cwd = dir_.path();
    o.stdin_text = in;
    o.umask_value = umask_value;
    o.timeout = std::chrono::seconds(20);
    RunResult r = RunTool(words, o);
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  // Masks with 07777 to keep the permission, setuid, setgid and sticky bits and drop the file type
  // bits, so the result compares directly with values such as 0644.
  mode_t Mode() const {
    struct stat st;
    EXPECT_EQ(::stat(File().c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // Runs `words` on the project file `before` with `in` typed: the dialogue
  // ends well, `out` on standard output alone, `after` in the file.
  void ExpectDialogue(const std::vector<std::string>& words, const std::string& before,
                      const std::string& in, const std::string& out, const std::string& after) {
    // Writing `before` first lets each case start from the same file, whatever the previous case
    // saved.
    WriteFile(File(), before);
    RunResult r = Tool(words, in);
    EXPECT_EQ(r.status, 0) << r.err;
    // An empty standard error means no panic and no other message.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(ReadFile(File()), after);
  }

  // An unchanged inode together with unchanged bytes shows that the file was left alone and not
  // replaced by a new one.
  ino_t Inode() const {
    struct stat st;
    EXPECT_EQ(::stat(File().c_str(), &st), 0);
    return st.st_ino;
  }

  // Used to check that a save leaves nothing beside vornatch.json in the folder.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      names.insert(e.path().filename().string());
    return names;
  }

  TempDir dir_;
};

// ---- First run ----

TEST_F(ProjectTest, FirstRunDialogue) {
  struct {
    const char* what;
    std::string in, out, file;
  } cases[] = {
      {"confirmed with Y", "C:\\Backups\nY\n",
       kCreated + kWhere + Dest("C:\\Backups") + kSaved,
       R"({"Destination":"C:\\Backups","Version":"1.0.0","Robots":null})"},
      {"answers trimmed, y accepted", "  D:\\B x \t\n  y  \n",
       kCreated + kWhere + Dest("D:\\B x") + kSaved,
       R"({"Destination":"D:\\B x","Version":"1.0.0","Robots":null})"},
      {"CR LF and Unicode white space", "\xC2\xA0/srv/b\xE3\x80\x80\r\ny\r\n",
       kCreated + kWhere + Dest("/srv/b") + kSaved,
       R"({"Destination":"/srv/b","Version":"1.0.0","Robots":null})"},
      {"yes and empty ask again", "D\nyes\n\nYES\ny\n",
       kCreated + kWhere + Dest("D") + Dest("D") + Dest("D") + Dest("D") + kSaved,
       R"({"Destination":"D","Version":"1.0.0","Robots":null})"},
      {"n and N start over", "first\nn\nsecond\nN\nthird\ny\n",
       kCreated + kWhere + Dest("first") + kWhere + Dest("second") + kWhere +
           Dest("third") + kSaved,
       R"({"Destination":"third","Version":"1.0.0","Robots":null})"},
      {"empty destination", "\nY\n", kCreated + kWhere + Dest("") + kSaved,
       R"({"Destination":"","Version":"1.0.0","Robots":null})"},
      {"escaped characters", "a&b<c>\"\\\xE2\x80\xA8\xC3\xA9\ny\n",
       kCreated + kWhere + Dest("a&b<c>\"\\\xE2\x80\xA8\xC3\xA9") + kSaved,
       R"({"Destination":"a\u0026b\u003cc\u003e\"\\\u2028)"
       "\xC3\xA9"
       R"(","Version":"1.0.0","Robots":null})"},
      {"invalid UTF-8 typed", "x\xFFy\ny\n",
       kCreated + kWhere + Dest("x\xFFy") + kSaved,
       R"({"Destination":"x\ufffdy","Version":"1.0.0","Robots":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With no file the tool runs the first-run dialogue.
    fs::remove(File());
    // The dialogue runs before the command line is looked at.
    RunResult r = Tool({"-v"}, c.in);
    // "-v" prints the version once the dialogue is done, hence c.out + kVersion below.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out + kVersion);
    EXPECT_EQ(ReadFile(File()), c.file);
    // 0666 less the umask 022 from Tool gives 0644.
    EXPECT_EQ(Mode(), 0644u);
    EXPECT_EQ(Names(), std::set<std::string>{"vornatch.json"});
  }
}

// The expected mode is 0666 & ~mask: 077 gives 0600, 0 gives 0666, 027 gives 0640.
TEST_F(ProjectTest, FirstRunFileHasCreationModeLessUmask) {
  SKIP_FOR_WINDOWS("POSIX mode bits and the umask");
  for (mode_t mask : {022, 077, 0, 002, 027}) {
    fs::remove(File());
    RunResult r = Tool({"-v"}, "D\ny\n", mask);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Mode(), 0666 & ~mask) << std::oct << mask;
  }
}

// In every case the file is expected to exist and be empty, so it is created before the first
// question. "D" without its LF is not taken as an answer: the output stops at the first question.
// Likewise "D\ny" gets no further than one Dest.
TEST_F(ProjectTest, FirstRunInputEndsLeavesEmptyFile) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", kCreated + kWhere},
      {"D\n", kCreated + kWhere + Dest("D")},
      {"D\nyes\n", kCreated + kWhere + Dest("D") + Dest("D")},
      {"D\nn\n", kCreated + kWhere + Dest("D") + kWhere},
      {"D", kCreated + kWhere},           // a last line without its LF
      {"D\ny", kCreated + kWhere + Dest("D")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    fs::remove(File());
    RunResult r = Tool({"-v"}, c.in);
    // Status 2 and a first stderr line "panic: EOF" whichever question the input ended at.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(FirstLine(r.err), "panic: EOF\n");
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(fs::is_regular_file(File()));
    EXPECT_EQ(ReadFile(File()), "");
  }
}

// A first start cut short leaves the file empty; the next start takes that
// for no file at all: the same dialogue, the same file, byte for byte.
TEST_F(ProjectTest, EmptyFileRunsTheFirstRunDialogueAgain) {
  // Traced: "D:\B" then "n" asks again; "E" then "yes" repeats the question; "y" saves. That
  // yields Dest("D:\B"), kWhere, Dest("E") twice, then kSaved.
  const std::string in = "D:\\B\nn\nE\nyes\ny\n";
  const std::string out =
      kCreated + kWhere + Dest("D:\\B") + kWhere + Dest("E") + Dest("E") + kSaved;
  const std::string file = R"({"Destination":"E","Version":"1.0.0","Robots":null})";

  // The reference run from no file at all, which the runs after empty files must match.
  fs::remove(File());
  RunResult fresh = Tool({"-v"}, in);
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  ASSERT_EQ(fresh.out, out + kVersion);
  ASSERT_EQ(ReadFile(File()), file);

  // Input ended at the first question, then again at the second; each time
  // the dialogue starts over, and then it goes through.
  fs::remove(File());
  // Cut at the first question, then after the first answer. rfind(x, 0) == 0 is a starts-with
  // test. "--version" is expected to behave like "-v".
  for (const char* cut : {"", "D\n"}) {
    RunResult r = Tool({"--version"}, cut);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(FirstLine(r.err), "panic: EOF\n");
    EXPECT_EQ(r.out.rfind(kCreated + kWhere, 0), 0u) << r.out;
    EXPECT_EQ(ReadFile(File()), "");
  }
  // WriteFile resets the file to empty before each command. help and add both run the dialogue
  // first; add then goes on to read R1, h1 and y from the same input.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"help"}, {"add"}}) {
    SCOPED_TRACE(words[0]);
    WriteFile(File(), "");
    RunResult r = Tool(words, in + "R1\nh1\ny\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(out, 0), 0u) << r.out;
    EXPECT_EQ(Names(), std::set<std::string>{"vornatch.json"});
  }
  // What the add run, the loop's last, saved.
  EXPECT_EQ(ReadFile(File()),
            R"({"Destination":"E","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1"}]})");
  // Only no bytes at all counts as no file.
  for (const std::string& content :
       {std::string(" "), std::string("\r\n"), std::string(1, '\0')}) {
    WriteFile(File(), content);
    RunResult r = Tool({"-v"}, in);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FirstLine(r.err).rfind("panic: parse vornatch.json: ", 0), 0u) << r.err;
    EXPECT_EQ(ReadFile(File()), content);
  }
}

// A file left empty by a cut run and then filled by a completed one must end with the same mode as
// a new file under the same umask.
TEST_F(ProjectTest, EmptyFileEndsWithTheModeOfANewOne) {
  SKIP_FOR_WINDOWS("POSIX mode bits and the umask");
  for (mode_t mask : {022, 077, 027}) {
    SCOPED_TRACE(mask);
    fs::remove(File());
    RunResult cut = Tool({"-v"}, "", mask);
    ASSERT_EQ(cut.status, 2);
    // The same mask as the cut run, so the expectation 0666 & ~mask holds for both.
    RunResult r = Tool({"-v"}, "D\ny\n", mask);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kCreated + kWhere + Dest("D") + kSaved + kVersion);
    EXPECT_EQ(ReadFile(File()), R"({"Destination":"D","Version":"1.0.0","Robots":null})");
    EXPECT_EQ(Mode(), 0666 & ~mask) << std::oct << mask;
  }
}

// ---- Loading ----

TEST_F(ProjectTest, InvalidProjectFileStops) {
  // The check below is a starts-with match, so a case may give only the beginning of the message,
  // for example "parse error" without its position. The lower-case "version" key is still reported
  // as "Version"; a raw invalid byte in the file fails parsing, unlike one typed into the
  // dialogue.
  struct {
    std::string content, error;  // error: what follows "panic: " up to its line end
  } cases[] = {
      {"{", "parse vornatch.json: parse error at line 1, column 2"},
      {"not json", "parse vornatch.json: parse error"},
      {R"({"Destination":"D"}x)", "parse vornatch.json: parse error"},
      {"[]", "parse vornatch.json: top level: expected an object, found array"},
      {"null", "parse vornatch.json: top level: expected an object, found null"},
      {R"({"Destination":5})",
       "parse vornatch.json: \"Destination\": expected a string or null, found number"},
      {R"({"version":{}})",
       "parse vornatch.json: \"Version\": expected a string or null, found object"},
      {R"({"Robots":"R1"})",
       "parse vornatch.json: \"Robots\": expected an array or null, found string"},
      {R"({"Robots":[{"Name":"R1","Host":1}]})",
       "parse vornatch.json: \"Host\" of robot 1 in \"Robots\": expected a string or null, found number"},
      {"{\"Destination\":\"M\xFCller\"}", "parse vornatch.json: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(File(), c.content);
    RunResult r = Tool({"-v"}, "D\ny\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::string first = FirstLine(r.err);
    EXPECT_EQ(first.rfind("panic: " + c.error, 0), 0u) << first;
    // A file that fails to load is never rewritten.
    EXPECT_EQ(ReadFile(File()), c.content);
  }
}

TEST_F(ProjectTest, UnreadableProjectFileStops) {
  // A folder where the file should be makes reading fail.
  fs::create_directory(File());
  RunResult r = Tool({"-v"}, "D\ny\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  if (ToolIsWindows()) {  // the system's own words
    EXPECT_EQ(FirstLine(r.err).rfind("panic: ", 0), 0u) << r.err;
    EXPECT_NE(FirstLine(r.err).find(" vornatch.json: "), std::string::npos) << r.err;
  } else {
    // On Linux the reason is the system's text for reading a folder.
    EXPECT_EQ(FirstLine(r.err), "panic: read vornatch.json: Is a directory\n");
  }
  EXPECT_TRUE(fs::is_directory(File()));
}

// A valid file needs no answers: empty stdin, no prompt, and the file keeps its bytes.
TEST_F(ProjectTest, ValidFileLoadsWithoutDialogue) {
  WriteFile(File(), R"({"Destination":"D","Version":"1.0.0","Robots":null})");
  RunResult r = Tool({"-v"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kVersion);
  EXPECT_EQ(ReadFile(File()),
            R"({"Destination":"D","Version":"1.0.0","Robots":null})");
}

// Whatever the file's spelling, the next save writes the exact form.
TEST_F(ProjectTest, LenientReadingThenExactSave) {
  const std::string add = "R9\n10.0.0.9\ny\n";
  const std::string r9 = R"({"Name":"R9","Host":"10.0.0.9"})";
  struct {
    const char* what;
    std::string content, saved;
  } cases[] = {
      {"keys in other letter case",
       R"({"destination":"D","VERSION":"1.0.0","robots":[{"NAME":"R1","host":"h1"}]})",
       R"({"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1"},)" + r9 + "]}"},
      {"extra keys dropped",
       R"({"Extra":[1,{"x":null}],"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1","Port":21}],"Zzz":true})",
       R"({"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1"},)" + r9 + "]}"},
      {"missing Version, null Robots", R"({"Destination":"D","Robots":null})",
       R"({"Destination":"D","Version":"","Robots":[)" + r9 + "]}"},
      {"missing Robots", R"({"Destination":"D","Version":"1.0.0"})",
       R"({"Destination":"D","Version":"1.0.0","Robots":[)" + r9 + "]}"},
      {"white space and a robot with missing fields",
       "{\n  \"Destination\" : \"D\",\n  \"Version\" : \"7\",\n  \"Robots\" : [ { } ]\n}\n",
       R"({"Destination":"D","Version":"7","Robots":[{"Name":"","Host":""},)" + r9 + "]}"},
      {"escapes read back", R"({"Destination":"a\u0026b\u003c/\u00e9"})",
       R"({"Destination":"a\u0026b\u003c/)" "\xC3\xA9" R"(","Version":"","Robots":[)" + r9 + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(File(), c.content);
    RunResult r = Tool({"add"}, add);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, AskName() + AskHost("R9") + Show("R9", "10.0.0.9") + kSaved);
    EXPECT_EQ(ReadFile(File()), c.saved);
  }
}

// ---- Adding ----

TEST_F(ProjectTest, AddDialogue) {
  // `prefix` is the saved file up to R1's entry and its comma: the new robot is appended after
  // existing ones.
  const std::string before =
      R"({"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1"}]})";
  const std::string prefix =
      R"({"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1"},)";
  // Names need not be unique: "same name again" appends a second R1. "yes", "" and "No" each show
  // the values again; only y/Y or n/N count, and the host is saved as typed without checks.
  struct {
    const char* what;
    std::string in, out, file;
  } cases[] = {
      {"appended", "R2\n192.0.2.10\ny\n",
       AskName() + AskHost("R2") + Show("R2", "192.0.2.10") + kSaved,
       prefix + R"({"Name":"R2","Host":"192.0.2.10"}]})"},
      {"same name again", " R1 \r\nh9\r\nY\r\n",
       AskName() + AskHost("R1") + Show("R1", "h9") + kSaved,
       prefix + R"({"Name":"R1","Host":"h9"}]})"},
      {"empty name and address", "\n\ny\n",
       AskName() + AskHost("") + Show("", "") + kSaved,
       prefix + R"({"Name":"","Host":""}]})"},
      {"n starts over", "A\n1\nn\nB\n2\nY\n",
       AskName() + AskHost("A") + Show("A", "1") + AskName() + AskHost("B") +
           Show("B", "2") + kSaved,
       prefix + R"({"Name":"B","Host":"2"}]})"},
      {"yes and empty show the values again", "A\nnot an ip\nyes\n\nNo\ny\n",
       AskName() + AskHost("A") + Show("A", "not an ip") + Show("A", "not an ip") +
           Show("A", "not an ip") + Show("A", "not an ip") + kSaved,
       prefix + R"({"Name":"A","Host":"not an ip"}]})"},
      {"special characters", "<R&D>\nh\"1\ny\n",
       AskName() + AskHost("<R&D>") + Show("<R&D>", "h\"1") + kSaved,
       prefix + R"({"Name":"\u003cR\u0026D\u003e","Host":"h\"1"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectDialogue({"add"}, before, c.in, c.out, c.file);
  }
}

// "a" is accepted for add; a null robot list becomes a one-element array.
TEST_F(ProjectTest, AddToAbsentListWritesArray) {
  WriteFile(File(), R"({"Destination":"D","Version":"1.0.0","Robots":null})");
  RunResult r = Tool({"a"}, "R1\n10.0.0.1\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(File()),
            R"({"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R1","Host":"10.0.0.1"}]})");
}

// At every cut point, including "y" without its LF, nothing is saved: the file changes only after
// a confirmed answer.
TEST_F(ProjectTest, AddInputEndsKeepsFile) {
  const std::string before = R"({"Destination":"D","Version":"1.0.0","Robots":null})";
  for (std::string in : {"", "R1\n", "R1\nh\n", "R1\nh\nyes\n", "R1\nh\ny"}) {
    SCOPED_TRACE(in);
    WriteFile(File(), before);
    RunResult r = Tool({"add"}, in);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(FirstLine(r.err), "panic: EOF\n");
    EXPECT_EQ(r.out.find(kSaved), std::string::npos);
    EXPECT_EQ(ReadFile(File()), before);
  }
}

// The first-run dialogue and the add dialogue read one input stream.
TEST_F(ProjectTest, FirstRunThenAddInOneProcess) {
  // The add dialogue reads on where the first-run dialogue stopped, and the file is saved twice,
  // hence two kSaved.
  RunResult r = Tool({"add"}, "D\ny\nR1\nh1\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kCreated + kWhere + Dest("D") + kSaved + AskName() +
                       AskHost("R1") + Show("R1", "h1") + kSaved);
  EXPECT_EQ(ReadFile(File()),
            R"({"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1"}]})");
}

// The umask 077 would make a new file 0600, so a mode such as 0640 surviving the save shows the
// existing file's mode is kept.
TEST_F(ProjectTest, SaveKeepsModeOfExistingFile) {
  SKIP_FOR_WINDOWS("POSIX mode bits");
  const std::string before = R"({"Destination":"D","Version":"1.0.0","Robots":null})";
  for (mode_t mode : {0600, 0640, 0666, 0604}) {
    WriteFile(File(), before);
    ASSERT_EQ(::chmod(File().c_str(), mode), 0);
    RunResult r = Tool({"add"}, "R1\nh\ny\n", 077);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Mode(), mode) << std::oct << mode;
    EXPECT_EQ(Names(), std::set<std::string>{"vornatch.json"});
  }
}

// ---- Removing ----

const std::string kThree =
    R"({"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1"},{"Name":"R2","Host":"h2"},{"Name":"R3","Host":"h3"}]})";
// Robots are listed "number. Name Host" from 1 in file order, then the question.
const std::string kList3 = "1. R1 h1\n2. R2 h2\n3. R3 h3\n" + kWhich;

TEST_F(ProjectTest, RemoveDialogue) {
  const std::string without2 =
      R"({"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1"},{"Name":"R3","Host":"h3"}]})";
  // The answer is read as a leading integer after white space: "+2", "02", "2 abc" and "2abc" all
  // mean 2. In the range case the six answers give six listings: the first, plus one more after
  // each of the five out of range.
  struct {
    std::string in, out, file;
  } cases[] = {
      {"2\n", kList3 + "Removing robot #2\n" + kSaved, without2},
      {"+2\n", kList3 + "Removing robot #2\n" + kSaved, without2},
      {"02\n", kList3 + "Removing robot #2\n" + kSaved, without2},
      {"2 abc\n", kList3 + "Removing robot #2\n" + kSaved, without2},
      {"2abc\n", kList3 + "Removing robot #2\n" + kSaved, without2},
      {"2\r\n", kList3 + "Removing robot #2\n" + kSaved, without2},
      {" \t2 \n", kList3 + "Removing robot #2\n" + kSaved, without2},
      // Out of range: listed and asked again.
      {"0\n-1\n4\n-2147483648\n2147483647\n2\n",
       kList3 + kList3 + kList3 + kList3 + kList3 + kList3 +
           "Removing robot #2\n" + kSaved,
       without2},
      {"1\n", kList3 + "Removing robot #1\n" + kSaved,
       R"({"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R2","Host":"h2"},{"Name":"R3","Host":"h3"}]})"},
      {"3\n", kList3 + "Removing robot #3\n" + kSaved,
       R"({"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1"},{"Name":"R2","Host":"h2"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // ExpectDialogue rewrites kThree for each case; the last case leaves R1 and R2.
    ExpectDialogue({"remove"}, kThree, c.in, c.out, c.file);
  }
  // The next listing numbers the rest from 1 in their order.
  RunResult r = Tool({"r"}, "");
  EXPECT_EQ(r.out, "1. R1 h1\n2. R2 h2\n" + kWhich);
}

// Removing the only robot saves an empty array, not null.
TEST_F(ProjectTest, RemoveLastRobotWritesEmptyArray) {
  WriteFile(File(), R"({"Destination":"D","Version":"1.0.0","Robots":[{"Name":"R1","Host":"h1"}]})");
  RunResult r = Tool({"remove"}, "1\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1. R1 h1\n" + kWhich + "Removing robot #1\n" + kSaved);
  EXPECT_EQ(ReadFile(File()), R"({"Destination":"D","Version":"1.0.0","Robots":[]})");
}

// Null, empty and missing robot lists all just print the message with status 0. Bytes and inode
// are unchanged: the file is not saved again, so the lower-case key and "Extra" survive.
TEST_F(ProjectTest, RemoveWithoutRobotsChangesNothing) {
  for (std::string content :
       {R"({"Destination":"D","Version":"1.0.0","Robots":null})",
        R"({"Destination":"D","Version":"1.0.0","Robots":[]})",
        R"({"destination":"D", "Extra":1})"}) {
    SCOPED_TRACE(content);
    WriteFile(File(), content);
    ino_t inode = Inode();
    RunResult r = Tool({"remove"}, "1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kNoRobots);
    EXPECT_EQ(ReadFile(File()), content);
    EXPECT_EQ(Inode(), inode);
  }
}

// Every case stops with status 2 and leaves kThree as it was. 4 is listed again, but 2147483648,
// just past the largest 32-bit int, stops at once; "5\n…" relists once before its overlong number
// stops the run. "2" without its LF is EOF.
TEST_F(ProjectTest, RemoveBadAnswerStops) {
  struct {
    std::string in, panic, out;
  } cases[] = {
      {"\n", "panic: unexpected newline\n", kList3},
      {" \t\r\n", "panic: unexpected newline\n", kList3},
      {"abc\n", "panic: expected integer\n", kList3},
      {"+\n", "panic: expected integer\n", kList3},
      {"- 1\n", "panic: expected integer\n", kList3},
      {"two\n", "panic: expected integer\n", kList3},
      {"2147483648\n", "panic: robot number 2147483648 is out of range\n", kList3},
      {"5\n99999999999999999999\n",
       "panic: robot number 99999999999999999999 is out of range\n", kList3 + kList3},
      {"", "panic: EOF\n", kList3},
      {"4\n", "panic: EOF\n", kList3 + kList3},
      {"2", "panic: EOF\n", kList3},
  };
  // After the stop line, all that follows is an empty line and the trace:
  // one line of function names, innermost first, split by " < ", the
  // dialogue's own among them, and no address. A name is qualified, or "?"
  // for one without; template arguments follow as written (a sanitized
  // build keeps std::function's frames), perhaps cut with "...". The
  // Windows build's trace gives addresses.
  const std::regex kTrace("\nthread trace: ([^\n]*)\n");
  // A name is "?" or an identifier with "::" parts (a part may start with "~"), optionally
  // followed by "<" and printable ASCII.
  const std::regex kName(R"(\?|[A-Za-z_]\w*(::~?\w+)*(<[ -~]*)?)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    WriteFile(File(), kThree);
    RunResult r = Tool({"remove"}, c.in);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(FirstLine(r.err), c.panic);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(ReadFile(File()), kThree);
    if (ToolIsWindows()) continue;
    std::smatch trace;
    // Everything after the stop line.
    std::string rest = r.err.substr(FirstLine(r.err).size());
    ASSERT_TRUE(std::regex_match(rest, trace, kTrace)) << r.err;
    std::string line = trace[1];
    EXPECT_EQ(line.find("0x"), std::string::npos) << line;
    bool dialogue = false;
    // Splits at " < "; when no separator is left, substr with npos takes the last name to the end.
    for (size_t at = 0;;) {
      size_t end = line.find(" < ", at);
      std::string name = line.substr(at, end - at);
      EXPECT_TRUE(std::regex_match(name, kName)) << name << " in " << line;
      // The remove dialogue's own function must be one of the frames.
      dialogue = dialogue || name == "app::RemoveRobot";
      if (end == std::string::npos) break;
      at = end + 3;
    }
    EXPECT_TRUE(dialogue) << line;
  }
}

}  // namespace
}  // namespace testing_util
