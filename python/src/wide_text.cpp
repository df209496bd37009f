/*
 * Converts between the UTF-8 used on the package side and the UTF-16 used by the library, cuts
 * fixed buffers at their terminator, and builds Python str values. Invalid input never throws: it
 * becomes U+FFFD.
 */
#include "wide_text.h"

namespace merovan::python {

std::u16string to_wide(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 || (c >> 4) == 0xE || (c >> 3) == 0x1E) {
      n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
      if (i + n > s.size()) {
        n = 1;
      } else {
        // Keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
        char32_t v = c & (0x7F >> n);
        bool ok = true;
        for (std::size_t k = 1; k < n; ++k) {
          const auto t = static_cast<unsigned char>(s[i + k]);
          ok = ok && (t >> 6) == 0x2;
          v = (v << 6) | (t & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and
        // surrogates. On failure only the lead byte is consumed, so the next bytes are read again
        // as fresh input.
        if (ok && v >= least[n] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
          cp = v;
        } else {
          n = 1;
        }
      }
    }
    i += n;
    // U+1F600 becomes 0xF600, then D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string to_utf8(std::u16string_view w) {
  std::string out;
  out.reserve(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t cp = w[i];
    // A high surrogate joins with a following low one. Any other surrogate alone becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
        w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string_view terminated(const char16_t* text, std::size_t units) {
  std::size_t n = 0;
  while (n < units && text[n] != 0) ++n;
  return {text, n};
}

pybind11::str to_str(std::u16string_view wide) {
  const std::string utf8 = to_utf8(wide);
  return pybind11::str(utf8.data(), utf8.size());
}

}  // namespace merovan::python
