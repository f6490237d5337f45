#include "base/process.h"

#include <windows.h>

#include <stdlib.h>

#include <cstdint>

#include <string>

#include <fmt/format.h>

#include "base/console.h"
#include "base/win32.h"

namespace base {
namespace {

// The last stop for a crash (an access violation, a stack overflow): its
// code and a trace on standard error instead of the system's report window,
// and the crash's code as exit status, as Windows gives it.
LONG WINAPI StopOnCrash(EXCEPTION_POINTERS* crash) {
  const EXCEPTION_RECORD& record = *crash->ExceptionRecord;
  char text[96];
  auto end = fmt::format_to_n(text, sizeof text, "\nexception 0x{:08x} at {}\n",
                              static_cast<unsigned long>(record.ExceptionCode),
                              record.ExceptionAddress);
  WriteStderr(std::string_view(text, end.out - text));
  WriteTrace();
  ExitNow(static_cast<int>(record.ExceptionCode));
}

}  // namespace

void PrepareProcess() {
  // No "not responding", "insert a disk" or "stopped working" windows.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // The C runtime's own failures (abort, a failed assert) write to standard
  // error rather than open a message box. msvcrt.dll, which mingw links by
  // default, never calls the fault reporter from abort and so lacks the
  // switch that newer runtimes have for it.
  ::_set_error_mode(_OUT_TO_STDERR);
#ifdef _UCRT
  ::_set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
#endif
  ::SetUnhandledExceptionFilter(StopOnCrash);
  // A stack overflow leaves the filter this much stack to write its report.
  ULONG guarantee = 16 * 1024;
  ::SetThreadStackGuarantee(&guarantee);
}

// Handles have no per-process limit worth counting here.
size_t OpenFileLimit() { return SIZE_MAX; }

void ExitNow(int status) {
  // TerminateProcess rather than ExitProcess: the latter runs every DLL's
  // detach code, which may wait on a lock that a thread stopped in its
  // tracks still holds. Nothing is lost: console output goes straight to
  // the system (console_win32.cc), and pipes and files keep what was
  // written.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::_exit(status);  // not reached: ending the own process does not return
}

// Addresses with their module and offset: to resolve one, add the offset to
// the module's preferred base (0x140000000 for the tool) and pass it to
// x86_64-w64-mingw32-addr2line -f -C -e vornatch.exe.
void WriteTrace() {
  void* frames[32];
  USHORT n = ::RtlCaptureStackBackTrace(0, 32, frames, nullptr);
  std::string text = "\nthread trace:\n";
  for (USHORT i = 0; i < n && frames[i] != nullptr; ++i) {
    HMODULE module = nullptr;
    std::string name = "?";
    uintptr_t offset = reinterpret_cast<uintptr_t>(frames[i]);
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(frames[i]), &module)) {
      wchar_t path[MAX_PATH];
      DWORD len = ::GetModuleFileNameW(module, path, MAX_PATH);
      std::wstring_view file(path, len);
      size_t slash = file.find_last_of(L"\\/");
      if (slash != std::wstring_view::npos) file.remove_prefix(slash + 1);
      if (!file.empty()) name = Narrow(file);
      offset -= reinterpret_cast<uintptr_t>(module);  // the module holds the address
    }
    text += fmt::format("{} {}+0x{:x}\n", frames[i], name, offset);
  }
  WriteStderr(text);
}

}  // namespace base
