// Standard input and output through pipes and files, as a script or a test
// gives them; a console is not at hand in a test run.
#include "base/console.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/win32.h"

namespace base {
namespace {

// Puts `handle` in place of the standard handle `which` for the test's span.
class StdHandleSwap {
 public:
  StdHandleSwap(DWORD which, HANDLE handle) : which_(which), saved_(::GetStdHandle(which)) {
    ::SetStdHandle(which, handle);
  }
  ~StdHandleSwap() { ::SetStdHandle(which_, saved_); }

 private:
  DWORD which_;
  HANDLE saved_;
};

struct Pipe {
  Pipe() { EXPECT_TRUE(::CreatePipe(&read, &write, nullptr, 1 << 16)); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read) ::CloseHandle(read);
    read = nullptr;
  }
  void CloseWrite() {
    if (write) ::CloseHandle(write);
    write = nullptr;
  }
  std::string ReadAll() {
    CloseWrite();
    std::string text;
    char buf[4096];
    DWORD n;
    while (::ReadFile(read, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    return text;
  }
  HANDLE read = nullptr, write = nullptr;
};

TEST(OutputToPipe, BytesGoOutUnchanged) {
  // Non-ASCII stays UTF-8 and no CR goes before the line feeds.
  struct Stream {
    DWORD which;
    void (*write)(std::string_view);
  } streams[] = {{STD_OUTPUT_HANDLE, Print}, {STD_ERROR_HANDLE, WriteStderr}};
  for (const Stream& stream : streams) {
    Pipe pipe;
    {
      StdHandleSwap swap(stream.which, pipe.write);
      stream.write("one\n");
      stream.write("R\xC3\xB6" "boter\r\n");
      stream.write("");
      stream.write("no line end");
    }
    EXPECT_EQ(pipe.ReadAll(), "one\nR\xC3\xB6" "boter\r\nno line end") << stream.which;
  }
}

// Reads lines until the first failure; returns them and that failure's text.
std::vector<std::string> ReadLines(std::string* failure) {
  StdinReader reader;
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    Status s = reader.ReadLine(&line);
    if (!s.ok()) {
      *failure = s.text();
      return lines;
    }
    lines.push_back(line);
  }
}

TEST(StdinReader, EndsAtBothFormsOfEndOfInput) {
  // A pipe whose writer closed fails reads with ERROR_BROKEN_PIPE; a file
  // at its end gives a successful read of nothing.
  const std::string input = "first\nR\xC3\xB6" "boter\r\n" + std::string(5000, 'y') +
                            "\nunfinished";
  const std::vector<std::string> want = {"first\n", "R\xC3\xB6" "boter\r\n",
                                         std::string(5000, 'y') + "\n"};
  {
    SCOPED_TRACE("pipe");
    Pipe pipe;
    DWORD n;
    ASSERT_TRUE(::WriteFile(pipe.write, input.data(), static_cast<DWORD>(input.size()), &n,
                            nullptr));
    pipe.CloseWrite();
    StdHandleSwap swap(STD_INPUT_HANDLE, pipe.read);
    std::string failure;
    EXPECT_EQ(ReadLines(&failure), want);
    EXPECT_EQ(failure, "EOF");
  }
  {
    SCOPED_TRACE("file");
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    ASSERT_NE(::GetTempPathW(MAX_PATH, dir), 0u);
    ASSERT_NE(::GetTempFileNameW(dir, L"vin", 0, path), 0u);
    HANDLE file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ErrorText(::GetLastError());
    DWORD n;
    ASSERT_TRUE(::WriteFile(file, input.data(), static_cast<DWORD>(input.size()), &n, nullptr));
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::string failure;
    {
      StdHandleSwap swap(STD_INPUT_HANDLE, file);
      EXPECT_EQ(ReadLines(&failure), want);
    }
    EXPECT_EQ(failure, "EOF");
    ::CloseHandle(file);
  }
}

TEST(StdinReader, OtherFailuresCarryTheSystemText) {
  StdHandleSwap swap(STD_INPUT_HANDLE, nullptr);  // started without standard input
  std::string failure;
  EXPECT_TRUE(ReadLines(&failure).empty());
  EXPECT_EQ(failure, "read standard input: " + ErrorText(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace base
