// The platform's handle of an open socket or file, as the FTP client and the
// store hand it out for moving bytes without copying them.
#pragma once

#include <cstdint>

namespace base {

#ifdef _WIN32
// A SOCKET or a HANDLE (both pointer-sized); -1 is INVALID_SOCKET and
// INVALID_HANDLE_VALUE alike.
using NativeHandle = std::intptr_t;
#else
using NativeHandle = int;  // a descriptor; -1 for none
#endif
inline constexpr NativeHandle kNoHandle = -1;

}  // namespace base
