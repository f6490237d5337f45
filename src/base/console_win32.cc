#include "base/console.h"

#include <windows.h>

#include <time.h>

#include <algorithm>

#include "base/console_platform.h"
#include "base/win32.h"

namespace base {
namespace {

// A console gets UTF-16 through WriteConsoleW, so text shows right whatever
// its code page. Anything else (a pipe, a file) gets the bytes unchanged,
// with no CR added before line feeds: WriteFile rather than the C runtime's
// text-mode streams.
void WriteStream(DWORD which, std::string_view text) {
  HANDLE h = ::GetStdHandle(which);
  DWORD mode;
  if (::GetConsoleMode(h, &mode)) {
    // Pieces keep each call's buffer small (old consoles failed calls over
    // 64 KB); the log's lines fit in one.
    constexpr size_t kPiece = 8192;
    while (!text.empty()) {
      size_t take = std::min(text.size(), kPiece);
      while (take < text.size() && take > 1 &&
             (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) {
        --take;  // never split a character
      }
      std::wstring wide = Widen(text.substr(0, take));
      const wchar_t* p = wide.data();
      DWORD left = static_cast<DWORD>(wide.size());
      while (left > 0) {
        DWORD n = 0;
        if (!::WriteConsoleW(h, p, left, &n, nullptr) || n == 0) {
          return;  // nowhere left to report a console failure
        }
        p += n;
        left -= n;
      }
      text.remove_prefix(take);
    }
    return;
  }
  (void)WriteAll(h, text);
}

}  // namespace

Status StdinReader::ReadSome(char* buf, size_t size, size_t* got) {
  *got = 0;
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (::GetConsoleMode(h, &mode)) {
    // A console gives UTF-16, a line at most per call. Each unit becomes at
    // most 3 bytes of UTF-8 (a surrogate pair 4 for its 2), so the units
    // read always fit in `size`.
    wchar_t wide[1024];
    DWORD cap = static_cast<DWORD>(std::min<size_t>(size / 3, 1023));
    DWORD n = 0;
    if (!::ReadConsoleW(h, wide, cap, &n, nullptr)) {
      return Status::Error("read standard input: " + ErrorText(::GetLastError()));
    }
    if (n > 0 && IS_HIGH_SURROGATE(wide[n - 1])) {
      DWORD more = 0;  // the pair's second half, so it is converted whole
      if (::ReadConsoleW(h, wide + n, 1, &more, nullptr)) n += more;
    }
    // Ctrl+Z typed at the start is the console's way to end input; an empty
    // read comes from Ctrl+C, which ends it too.
    if (n == 0 || wide[0] == 0x1A) return Status::OK();
    // The console ends lines with CR LF; the tool's lines end with LF.
    DWORD kept = 0;
    for (DWORD i = 0; i < n; ++i) {
      if (wide[i] == L'\r' && i + 1 < n && wide[i + 1] == L'\n') continue;
      wide[kept++] = wide[i];
    }
    std::string text = Narrow(std::wstring_view(wide, kept));
    std::copy(text.begin(), text.end(), buf);
    *got = text.size();
    return Status::OK();
  }
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(h, buf, want, &n, nullptr)) {
    DWORD error = ::GetLastError();
    // The writing end of a pipe closed: the end of input, as a successful
    // read of nothing is for files.
    if (error == ERROR_BROKEN_PIPE) return Status::OK();
    return Status::Error("read standard input: " + ErrorText(error));
  }
  *got = n;
  return Status::OK();
}

void WriteStandardStream(StandardStream to, std::string_view text) {
  WriteStream(to == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, text);
}

// A character device that takes a console mode: a console, not the NUL
// device or a serial line.
bool StandardErrorIsTerminal() {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  return ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode);
}

// In the Windows time zone; a TZ variable, when set, overrides it in the
// C runtime's own format (as "CET-1CEST").
std::tm LocalTimeOf(std::time_t t) {
  std::tm local{};
  ::localtime_s(&local, &t);
  return local;
}

// The local calendar fields read as UTC, less the time itself.
long UtcOffsetOf(std::time_t t) {
  std::tm local = LocalTimeOf(t);
  return static_cast<long>(::_mkgmtime(&local) - t);
}

}  // namespace base
