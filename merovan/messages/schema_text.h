// Text helpers of the schema engine: UTF-16 text cut to the fixed capacities of its records
// and buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "merovan/link/wide_text.h"

namespace merovan::messages {

// utf8 converted to UTF-16 and cut to at most units code units, never between the two units
// of a surrogate pair (a text cut so would not convert back).
inline std::u16string CutUtf16(std::string_view utf8, std::size_t units) {
  std::u16string text = link::utf8_to_utf16(utf8);
  if (text.size() > units) {
    std::size_t keep = units;
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
    text.resize(keep);
  }
  return text;
}

// Copies text into a buffer of capacity units (terminator included), cut to fit.
inline void CopyUnits(std::u16string_view text, char16_t* out, std::size_t units) {
  if (out != nullptr) link::copy_wide(out, units, text);
}

// The same for a buffer whose size is given in bytes.
inline void CopyBytes(std::u16string_view text, char16_t* out, std::size_t bytes) {
  CopyUnits(text, out, bytes / sizeof(char16_t));
}

// Length of a null-terminated UTF-16 text within a buffer of units.
inline std::size_t TextLength(const char16_t* text, std::size_t units) {
  return static_cast<std::size_t>(std::find(text, text + units, u'\0') - text);
}

}  // namespace merovan::messages
