// The library's one printf-style formatter for UTF-16 format strings. Every formatted text of
// the library (log lines, messages, names built from formats) goes through it.
//
// Conversions: d i u o x X c C s S p e E f F g G a A %, with the flags - + space # 0, a width
// and a precision (numbers or *), and the length modifiers hh h l ll L j z t I32 I64. As in the
// system's wide printf family: %s, %ls and %ws take UTF-16 text; %S and %hs take code-page
// (Windows-1252) text; %c takes a UTF-16 unit and %C / %hc a code-page byte; %p writes the
// pointer as 16 upper-case hex digits; a null string writes "(null)". %n writes nothing and
// consumes its argument; an unknown conversion is copied as it stands.
//
// Output is bounded: at most capacity - 1 units are written, followed by a terminator.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace merovan::link {

// Formats into dst (capacity units, terminator included), cut to fit. Returns the number of
// units the whole text needs (terminator excluded), so a result >= capacity means it was cut.
std::size_t format_wide(char16_t* dst, std::size_t capacity, const char16_t* format, ...);
std::size_t vformat_wide(char16_t* dst, std::size_t capacity, const char16_t* format,
                         va_list args);

// Formats into a string of any length.
std::u16string format_wide_string(const char16_t* format, ...);
std::u16string vformat_wide_string(const char16_t* format, va_list args);

}  // namespace merovan::link
