// Reading values out of UTF-16 text with a scanf format, by the rules of the system's wide scanf
// family: %s, %c and %[ store UTF-16 units (terminated for %s and %[), %S, %C, %hs, %hc store
// code-page bytes, `l` with an integer conversion means 32 bits (the system's long), `ll` and
// `I64` 64 bits, `l` and `L` with a floating conversion a double. `*` skips a conversion, a width
// bounds the units it reads, %n stores the units read so far. Numbers are read in the C locale
// (a point before the decimals) whatever locale the process has set.
#pragma once

#include <cstdarg>

namespace merovan::desktop {

// The number of values stored; -1 when the text ended before the first conversion.
int vscan_wide(const char16_t* text, const char16_t* format, va_list args);

}  // namespace merovan::desktop
