// Text and data helpers shared by the schema engine and the desktop application.
//
// Escaped text: each byte of a byte string is either one printable character (0x20 to 0x7E,
// the byte's own character) or a backslash and two upper-case hexadecimal digits (\0D).
#pragma once

#include <cstdint>
#include <cstdio>

#include "merovan/api.h"
#include "merovan/win_types.h"

// Writes the n bytes as escaped text into out, at most size characters with the terminator;
// what does not fit is cut, also in the middle of an escape. Returns 0.
MEROVAN_API std::int64_t DataToFmtString(const BYTE* data, std::uint32_t n, char16_t* out,
                                         int size);

// Reads escaped text into data (at most max bytes) and returns the number of bytes; with data
// null nothing is stored and the call measures the length. A character that is neither
// printable nor the start of an escape is skipped; a backslash that is not followed by two
// hexadecimal digits stands for itself.
MEROVAN_API int FmtStringToData(const char16_t* text, BYTE* data, std::uint32_t max);

// Writes up to max hexadecimal digits of text as packed BCD from the given nibble of dst
// (0 high, 1 low), skipping other characters; returns the number of digits written.
MEROVAN_API int write_bcd(BYTE* dst, int nibble, const char16_t* text, int max);

// Strips a leading double quote and a closing one at the end, in place.
MEROVAN_API char16_t* remove_quotes(char16_t* text);

// A path ending in ".lnk" (any case) that is a symbolic link is replaced by the link's
// target, cut to size characters; any other path, and any failure, leaves path unchanged.
MEROVAN_API void ExpandShortcut(char16_t* path, int size);

// First call (*buffer null): loads the whole file as text with every non-printable byte made
// a space, hands the text to *buffer and returns the first occurrence of pattern (or null).
// Second call (*buffer set): releases the text and returns null.
MEROVAN_API char* FileSearch(FILE* file, const char* pattern, char** buffer);
