// UTF-8, UTF-16 and code-page conversions.
#include "merovan/link/wide_text.h"

#include <algorithm>
#include <array>

namespace merovan::link {
namespace {

// Stands in for any input that cannot be decoded or any lone surrogate, in both directions of
// conversion.
constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80 to 0x9F; the five bytes the page leaves undefined keep their value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Encodes one code point as 1 to 4 UTF-8 bytes, choosing the length by range. For example, U+00E9
// becomes 0xC3 0xA9. Callers here only pass values up to 0x10FFFF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // Code points above U+FFFF are split into a surrogate pair. For example, U+1F600 minus 0x10000
    // is 0xF600, which gives a high unit of 0xD83D (0xF600 >> 10 = 0x3D) and a low unit of 0xDE00
    // (0xF600 & 0x3FF = 0x200).
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Decodes one UTF-8 sequence at text[i], advancing i; malformed input yields U+FFFD and
// consumes one byte.
char32_t decode_utf8(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t extra;
  char32_t cp;
  char32_t minimum;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // The sequence needs extra bytes after the lead. For example, "\xE2\x82" at i = 0 has 0 + 2 >=
  // 2, so the lead alone becomes U+FFFD and 0x82 is then decoded as its own bad lead, giving a
  // second U+FFFD.
  if (i + extra >= text.size()) {  // sequence cut short
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (cont & 0x3F);
  }
  // Rejects overlong forms, values past the Unicode range and encoded surrogates. For example, C0
  // 80 decodes to 0, which is below the minimum 0x80, so only the lead byte is consumed.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return cp;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Each decoded sequence yields no more UTF-16 units than the bytes it consumed, so this reserve
  // is never exceeded.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) append_utf16(out, decode_utf8(text, i));
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

char16_t narrow_char_to_wide(unsigned char byte) {
  // Bytes outside 0x80 to 0x9F map to the code point of the same value.
  return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : static_cast<char16_t>(byte);
}

bool wide_char_to_narrow(char16_t unit, unsigned char& byte) {
  // These are the inverse of the identity range in narrow_char_to_wide; any other unit must be
  // found in the table.
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
    byte = static_cast<unsigned char>(unit);
    return true;
  }
  const auto* found = std::find(kHighControls.begin(), kHighControls.end(), unit);
  if (found != kHighControls.end()) {
    // The table index is the byte's offset from 0x80.
    byte = static_cast<unsigned char>(0x80 + (found - kHighControls.begin()));
    return true;
  }
  byte = '?';
  return false;
}

std::u16string narrow_to_wide(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out[i] = narrow_char_to_wide(static_cast<unsigned char>(bytes[i]));
  return out;
}

std::string wide_to_narrow(std::u16string_view text) {
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char byte;
    // The result is ignored because byte already holds '?' for any unit the page lacks.
    wide_char_to_narrow(text[i], byte);
    out[i] = static_cast<char>(byte);
  }
  return out;
}

std::size_t wide_length(const char16_t* text) {
  return text == nullptr ? 0 : std::char_traits<char16_t>::length(text);
}

std::u16string_view wide_view(const char16_t* text) {
  return text == nullptr ? std::u16string_view{} : std::u16string_view{text};
}

std::size_t copy_wide(char16_t* dst, std::size_t capacity, std::u16string_view text) {
  // With capacity 0, dst is never touched, so it may be null.
  if (capacity == 0) return 0;
  // For example, capacity 4 and 10 units of text copy 3 units, terminate at dst[3] and return 3,
  // not the full length.
  const std::size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, dst);
  dst[n] = u'\0';
  return n;
}

}  // namespace merovan::link
