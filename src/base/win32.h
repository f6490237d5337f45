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

// The system's text for a Win32 error code (GetLastError, WSAGetLastError),
// in one line without the closing period, like strerror's.
std::string ErrorText(unsigned long code);

}  // namespace base
