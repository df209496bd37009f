// Reading floating-point numbers as the C library reads them in the C locale, whatever locale
// the process has set: a desktop program's locale may write a decimal comma, but the texts of
// the window helpers and of edit boxes always take a point. Header-only, so that the widget
// module shares it without linking the library.
#pragma once

#include <charconv>
#include <cstddef>
#include <limits>
#include <string_view>
#include <system_error>

namespace merovan::desktop {

// Reads the number at the start of text as strtod reads it in the C locale: a sign, then decimal
// digits with a point and an exponent, "0x" and hexadecimal digits with a point and a binary
// exponent, or inf, infinity or nan. Returns the characters it took (0 when none form a number,
// value then 0). A value beyond the range of a double is ±infinity, one too small for it 0.
inline std::size_t read_c_floating(std::string_view text, double& value) {
  value = 0;
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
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
    const std::string_view digits(begin, static_cast<std::size_t>(end - begin));
    const std::size_t mark =
        digits.find_first_of(format == std::chars_format::hex ? "pP" : "eE");
    const bool tiny = mark != std::string_view::npos && mark + 1 < digits.size() &&
                      digits[mark + 1] == '-';
    read = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  value = negative ? -read : read;
  return static_cast<std::size_t>(end - text.data());
}

}  // namespace merovan::desktop
