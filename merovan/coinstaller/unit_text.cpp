/*
 * Text helpers that measure UTF-8 text in UTF-16 units to fit system buffers, compare ASCII
 * case-insensitively through the C locale's tolower, and convert host-order IPv4 addresses to and
 * from dotted text.
 */
#include "merovan/coinstaller/unit_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "merovan/link/wide_text.h"
#include "merovan/platform/socket.h"

namespace merovan::coinstaller {

std::string fit_units(std::string_view text, std::size_t capacity) {
  if (capacity == 0) return {};
  std::u16string units = link::utf8_to_utf16(text);
  // Text that already fits is returned as given; no round trip through UTF-16.
  if (units.size() < capacity) return std::string(text);
  // With capacity 4 and "abcd" (4 units), the text does not fit and becomes "abc"; if the third
  // unit were a high surrogate, only two units would remain.
  units.resize(capacity - 1);
  // A surrogate pair is not split.
  if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  return link::utf16_to_utf8(units);
}

void put_text(std::string* out, std::size_t capacity, std::string_view text) {
  // An existing *out is left as it was when nothing can be written.
  if (out == nullptr || capacity == 0) return;
  *out = fit_units(text, capacity);
}

std::u16string wide(std::string_view text) { return link::utf8_to_utf16(text); }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::string dotted(std::uint32_t host) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", host >> 24, (host >> 16) & 0xFF,
                (host >> 8) & 0xFF, host & 0xFF);
  return text;
}

bool parse_dotted(std::string_view text, std::uint32_t& host) {
  // Copied to a std::string because the platform parser takes one.
  return platform::parse_ipv4(std::string(text), host);
}

}  // namespace merovan::coinstaller
