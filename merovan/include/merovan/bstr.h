// Length-prefixed UTF-16 strings, as the library hands them to callers (error descriptions).
//
// Layout: one malloc block holding a 32-bit byte count, then the UTF-16 units, then a zero
// unit. A BSTR points at the first unit, so it can be read as a terminated UTF-16 string.
// The caller releases a string it receives with SysFreeString.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "merovan/win_types.h"

using BSTR = WCHAR*;

// Number of UTF-16 units in s (0 for null).
inline std::uint32_t SysStringLen(const WCHAR* s) {
  if (s == nullptr) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const char*>(s) - sizeof bytes, sizeof bytes);
  return bytes / sizeof(WCHAR);
}

// Releases a string allocated by the library; null is ignored.
inline void SysFreeString(BSTR s) {
  if (s != nullptr) std::free(reinterpret_cast<char*>(s) - sizeof(std::uint32_t));
}
