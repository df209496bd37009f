// The system's basic types, as the library's binary interface fixes them on Linux.
// Handles and window handles are opaque 64-bit values; wide text is UTF-16.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;  // 32-bit boolean: 0 false, anything else true
#if !defined(TRUE) && !defined(FALSE)  // other headers may define them as macros
inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
#endif
using UINT = std::uint32_t;
using LONG = std::int32_t;
using WCHAR = char16_t;

using HANDLE = std::uint64_t;  // kernel object handle; 0 is none
using HWND = std::uint64_t;    // window handle: process id in the high half, counter in the low
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using LRESULT = std::int64_t;
