// launch.exe PROGRAM ARG0 [ARGS...]: runs PROGRAM with a command line whose
// first word is ARG0, as a user's shell would type it, and ends with its
// exit code. The end-to-end tests run the Windows build through it under
// wine, which otherwise hands a program its full DOS path as the first word
// (Windows programs read their words from the command line, not argv).
// Standard input, output and error are passed on unchanged.
#include <windows.h>

#include <string>

namespace {

// One word quoted so that CommandLineToArgvW reads it back unchanged.
std::wstring Quote(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    static const char kUsage[] = "usage: launch.exe PROGRAM ARG0 [ARGS...]\n";
    DWORD n;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kUsage, sizeof kUsage - 1, &n, nullptr);
    return 125;
  }
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::wstring line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) line += L' ';
    // The first word as typed: quoted only when it must be.
    line += Quote(argv[i]);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // Under load wine now and then refuses to start a program that starts
  // the next time; nothing of it has run then, so trying again is safe.
  bool started = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200 * attempt);
    started = CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &si, &pi);
    if (!started) error = GetLastError();
  }
  if (!started) {
    char text[96];
    int n = wsprintfA(text, "launch.exe: cannot start the program: error %lu\n", error);
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, n, &written, nullptr);
    return 126;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 127;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}
