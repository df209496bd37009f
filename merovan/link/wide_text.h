// Conversions between the library's three kinds of text: UTF-8 (used inside the library),
// UTF-16 (the wide text of the interface) and the narrow 8-bit code page (Windows-1252).
//
// The code page is one total mapping: every byte maps to one UTF-16 unit and that unit maps back
// to the same byte (the five bytes that Windows-1252 leaves undefined map to the C1 control of
// the same value), so bytes from a device always round-trip through wide text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace merovan::link {

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// One code-page byte as UTF-16.
char16_t narrow_char_to_wide(unsigned char byte);

// One UTF-16 unit as a code-page byte; false (and '?' in byte) when the page has no such char.
bool wide_char_to_narrow(char16_t unit, unsigned char& byte);

// Code-page bytes to UTF-16 (one unit per byte) and back (one byte per unit, '?' for a unit the
// page cannot hold).
std::u16string narrow_to_wide(std::string_view bytes);
std::string wide_to_narrow(std::u16string_view text);

// Length of a terminated UTF-16 string (0 for null).
std::size_t wide_length(const char16_t* text);

// A terminated UTF-16 string as a view (empty for null).
std::u16string_view wide_view(const char16_t* text);

// Copies text into a buffer of `capacity` units, cut to capacity - 1 units and terminated.
// Returns the units copied (terminator excluded); nothing is written when capacity is 0.
std::size_t copy_wide(char16_t* dst, std::size_t capacity, std::u16string_view text);

}  // namespace merovan::link
