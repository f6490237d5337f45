// The project file's operations on a disk that fails on demand: a save is
// whole or not at all, and every failure names its step and its file.
#include "store/whole_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/fake_env.h"

namespace store {
namespace {

using testing_util::FakeEnv;
using Files = std::map<std::string, std::string>;
using Op = FakeEnv::Op;

// ReadWholeFile empties `content` before opening, so the stale text is gone even though the open
// fails; Fail keeps the status's code while prefixing "open <path>: ", which is how NotFound
// survives under the new text.
TEST(WholeFileTest, ReadTellsAMissingFileFromOtherFailures) {
  FakeEnv env;
  std::string content = "stale";
  base::Status st = ReadWholeFile(env, "vornatch.json", &content);
  EXPECT_TRUE(st.IsNotFound());
  EXPECT_EQ(st.text(), "open vornatch.json: No such file or directory");

  // 200000 bytes is more than the 64 KiB read buffer, so a successful read goes round the loop
  // four times: three full buffers of 65536 bytes and a last one of 3392, then a read of zero ends
  // it.
  env.AddFile("vornatch.json", std::string(200000, 'x'));
  env.Fail(Op::kRead, base::Status::Error("Is a directory"));
  st = ReadWholeFile(env, "vornatch.json", &content);
  EXPECT_FALSE(st.IsNotFound());
  EXPECT_EQ(st.text(), "read vornatch.json: Is a directory");
  // A read failure clears what the earlier reads appended, so the caller never sees a prefix of
  // the file as if it were its content.
  EXPECT_EQ(content, "");

  // The read after the injected failure succeeds and gathers every buffer.
  ASSERT_TRUE(ReadWholeFile(env, "vornatch.json", &content).ok());
  EXPECT_EQ(content, std::string(200000, 'x'));
  // Each of the three opens, including the two that failed, let its handle go when ReadWholeFile
  // returned.
  EXPECT_EQ(env.OpenHandles(), 0);
}

TEST(WholeFileTest, CreateEmptyNeverCutsAFile) {
  FakeEnv env;
  ASSERT_TRUE(CreateEmptyFile(env, "new.json").ok());
  env.AddFile("x.json", "keep");
  // CreateEmptyFile asks NewFile for a file that must not exist yet, so the existing "keep" is
  // left whole and the clash comes back as AlreadyExists with the "create" prefix.
  base::Status st = CreateEmptyFile(env, "x.json");
  EXPECT_TRUE(st.IsAlreadyExists());
  EXPECT_EQ(st.text(), "create x.json: File exists");
  EXPECT_EQ(env.Files(), (Files{{"new.json", ""}, {"x.json", "keep"}}));
  // A close that fails after the file was made changes nothing.
  env.Fail(Op::kClose, base::Status::Error("Input/output error"));
  // CreateEmptyFile discards Close's status once NewFile has made the file, so an injected close
  // failure still reports success.
  EXPECT_TRUE(CreateEmptyFile(env, "third.json").ok());
}

TEST(WholeFileTest, ReplaceWritesANewFileAndRenamesItOver) {
  FakeEnv env;
  env.AddFile("vornatch.json", "old content that is longer");
  ASSERT_TRUE(ReplaceFile(env, "vornatch.json", "new").ok());
  EXPECT_EQ(env.Files(), (Files{{"vornatch.json", "new"}}));
  std::vector<std::string> steps;
  // Only calls that touch the temporary name are kept, so reads of the old file's permissions do
  // not disturb the order checked below.
  for (const std::string& call : env.Calls())
    if (call.find(".tmp") != std::string::npos) steps.push_back(call);
  // The temporary name is "." + name + "." + process id + "-" + attempt + ".tmp", with no folder
  // part for a bare name; permissions are set before any byte is written, and Sync comes before
  // Close and the rename.
  EXPECT_EQ(steps, (std::vector<std::string>{"NewFile .vornatch.json.4242-0.tmp",
                                             "SetPermissions .vornatch.json.4242-0.tmp",
                                             "Append .vornatch.json.4242-0.tmp",
                                             "Sync .vornatch.json.4242-0.tmp",
                                             "Close .vornatch.json.4242-0.tmp",
                                             "RenameOver .vornatch.json.4242-0.tmp -> "
                                             "vornatch.json"}));
}

TEST(WholeFileTest, ATakenTemporaryNameIsPassedBy) {
  FakeEnv env;
  // Attempt 0's name is taken, so NewFile reports AlreadyExists and the loop moves on to attempt
  // 1; the other file's content is never opened or changed.
  env.AddFile(".vornatch.json.4242-0.tmp", "someone else's");
  ASSERT_TRUE(ReplaceFile(env, "vornatch.json", "new").ok());
  EXPECT_EQ(env.Files(), (Files{{".vornatch.json.4242-0.tmp", "someone else's"},
                                {"vornatch.json", "new"}}));
}

// Whichever step fails, the old file is as it was, nothing else is left, and
// the failure names the step and the file.
TEST(WholeFileTest, AFailedReplaceLeavesTheOldFile) {
  // Every step after PermissionsOf names the temporary file; PermissionsOf runs before any
  // temporary exists and names the target instead.
  const std::string tmp = ".vornatch.json.4242-0.tmp";
  struct Case {
    Op op;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Op::kPermissionsOf, "stat vornatch.json: Permission denied"},
      {Op::kNewFile, "create " + tmp + ": Permission denied"},
      {Op::kSetPermissions, "chmod " + tmp + ": Permission denied"},
      {Op::kAppend, "write " + tmp + ": No space left on device"},
      {Op::kSync, "sync " + tmp + ": Input/output error"},
      {Op::kClose, "close " + tmp + ": Input/output error"},
      {Op::kRenameOver, "rename " + tmp + " to vornatch.json: Is a directory"},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    env.AddFile("vornatch.json", "old");
    // The injected error carries only the system's wording, everything after the last ": ", so the
    // expected text checks that ReplaceFile adds the step and path itself; for the rename case
    // rfind skips the earlier ": " inside the path part.
    env.Fail(c.op, base::Status::Error(c.text.substr(c.text.rfind(": ") + 2)));
    EXPECT_EQ(ReplaceFile(env, "vornatch.json", "new").text(), c.text);
    EXPECT_EQ(env.Files(), (Files{{"vornatch.json", "old"}})) << c.text;
    // abandon resets the writable file before removing the temporary, so no handle stays open in
    // any failing step.
    EXPECT_EQ(env.OpenHandles(), 0) << c.text;
  }
  // A full disk partway through the new content.
  FakeEnv env;
  env.AddFile("vornatch.json", "old");
  // Less room than the 11 bytes of "new content", so Append fails partway and the partial
  // temporary must be removed.
  env.SetSpace(5);
  EXPECT_EQ(ReplaceFile(env, "vornatch.json", "new content").text(),
            "write " + tmp + ": No space left on device");
  EXPECT_EQ(env.Files(), (Files{{"vornatch.json", "old"}}));
}

}  // namespace
}  // namespace store
