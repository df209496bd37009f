// Reading floating-point numbers as the C library reads them in the C locale, whatever locale
// the process has set: a desktop program's locale may write a decimal comma, but the texts of
// the window helpers and of edit boxes always take a point. Header-only, so that the widget
// module shares it without linking the library.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string_view>
#include <system_error>

namespace merovan::desktop {

// For a number beyond the range of a double: true when its magnitude is below one (it is too
// small, and reads as 0), false when it is too large. The place of its first significant digit
// (in hexadecimal digits of four bits for hex) and its exponent decide, whatever the count of
// zeros or digits around the point.
inline bool below_one(std::string_view number, bool hex) {
  const std::size_t mark = number.find_first_of(hex ? "pP" : "eE");
  const std::string_view mantissa = number.substr(0, mark);
  long long exponent = 0;
  if (mark != std::string_view::npos) {
    std::size_t at = mark + 1;
    const bool negative = at < number.size() && number[at] == '-';
    if (at < number.size() && (number[at] == '-' || number[at] == '+')) ++at;
    for (; at < number.size() && number[at] >= '0' && number[at] <= '9'; ++at)
      exponent = std::min(exponent * 10 + (number[at] - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return true;
  long long lead = first < point ? static_cast<long long>(point - first) - 1
                                 : -static_cast<long long>(first - point);
  if (hex) lead *= 4;
  return lead + exponent < 0;
}

// Reads the number at the start of text as strtod reads it in the C locale: a sign, then decimal
// digits with a point and an exponent, "0x" and hexadecimal digits with a point and a binary
// exponent, or inf, infinity or nan. Returns the characters it took (0 when none form a number,
// value then 0). A value beyond the range of a double is ±infinity, one too small for it 0.
inline std::size_t read_c_floating(std::string_view text, double& value) {
  value = 0;
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // One sign only: from_chars would take a second minus itself.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) return 0;
  const auto hex_digit = [](char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
  };
  auto format = std::chars_format::general;
  const std::string_view rest = text.substr(at);
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] | 0x20) == 'x' &&
      (hex_digit(rest[2]) || (rest[2] == '.' && rest.size() > 3 && hex_digit(rest[3])))) {
    format = std::chars_format::hex;
    at += 2;
  }
  const char* begin = text.data() + at;
  const char* const last = text.data() + text.size();
  double read = 0;
  const auto [end, error] = std::from_chars(begin, last, read, format);
  if (end == begin) return 0;
  if (error == std::errc::result_out_of_range) {
    const std::string_view number(begin, static_cast<std::size_t>(end - begin));
    read = below_one(number, format == std::chars_format::hex)
               ? 0.0
               : std::numeric_limits<double>::infinity();
  }
  value = negative ? -read : read;
  return static_cast<std::size_t>(end - text.data());
}

}  // namespace merovan::desktop
