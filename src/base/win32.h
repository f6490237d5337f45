// What the *_win32.cc files share: Windows speaks UTF-16 where the tool
// speaks UTF-8, and reports failures as numbers. Windows builds only.
#pragma once

#include <string>
#include <string_view>

namespace base {

// UTF-8 to UTF-16 and back. Ill-formed input (a stray byte, a lone
// surrogate) becomes U+FFFD rather than an error: these carry text to show
// and names the system gave, never data.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The form of the UTF-8 `path` ("/" or "\" between names, absolute or
// relative to the working folder) that the wide file calls take literally:
// absolute, "\\?\"-prefixed, backslashes only. Such a path may exceed
// MAX_PATH, and its last name is a plain file name even when Windows would
// read a device (CON, NUL, AUX.txt, COM1) or drop trailing dots and blanks.
// Names before the last are resolved as the system resolves them.
std::wstring FilePath(std::string_view path);

// Writes all of `data` to the file or pipe `handle` (a HANDLE), going on
// after short writes. 0 once everything is written, else the error code of
// the write that failed (ERROR_WRITE_FAULT for one that wrote nothing).
unsigned long WriteAll(void* handle, std::string_view data);

// The console control handler that catches interruptions (interrupt.h,
// interrupt_win32.cc), a PHANDLER_ROUTINE; tests call it as the console
// would.
int __stdcall OnConsoleControl(unsigned long type);

// The system's text for a Win32 error code (GetLastError, WSAGetLastError),
// in one line without the closing period, like strerror's.
std::string ErrorText(unsigned long code);

}  // namespace base
