// The printf-style formatter for UTF-16 format strings.
//
// Integers are rendered by the C library from a conversion directive that this file rebuilds
// from the parsed one (so flags, widths and precisions behave exactly as in printf). Floating
// conversions are rendered here from std::to_chars, which writes what printf writes in the C
// locale whatever locale the process has set (a desktop program's locale may use a decimal
// comma). Text and characters are rendered here, because their arguments are UTF-16 or
// code-page text.
#include "merovan/link/wide_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "merovan/link/wide_text.h"

namespace merovan::link {
namespace {

// Widths and precisions are clamped so that a hostile or mistaken format cannot make one
// conversion allocate without bound; the output is bounded by the caller's buffer anyway.
constexpr int kMaxFieldWidth = 4096;

// Where formatted units go: a bounded buffer (the text beyond capacity - 1 is counted but not
// stored) or a growing string.
class Sink {
 public:
  Sink(char16_t* dst, std::size_t capacity) : dst_(dst), capacity_(capacity) {}
  explicit Sink(std::u16string* grow) : grow_(grow) {}

  void put(char16_t unit) {
    if (grow_ != nullptr) {
      grow_->push_back(unit);
    } else if (needed_ + 1 < capacity_) {
      dst_[needed_] = unit;
    }
    ++needed_;
  }
  void put_repeated(char16_t unit, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) put(unit);
  }
  void put_ascii(std::string_view text) {
    for (char c : text) put(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
  // Writes the terminator of a bounded buffer and returns the units the whole text needs.
  std::size_t finish() {
    if (grow_ == nullptr && capacity_ > 0) dst_[std::min(needed_, capacity_ - 1)] = u'\0';
    return needed_;
  }

 private:
  char16_t* dst_ = nullptr;
  std::size_t capacity_ = 0;
  std::u16string* grow_ = nullptr;
  std::size_t needed_ = 0;
};

enum class Length { None, Char, Short, Long, LongLong, LongDouble, Size, Wide };

struct Conversion {
  std::string flags;  // any of "-+ #0"
  int width = -1;
  int precision = -1;
  Length length = Length::None;
  bool left() const { return flags.find('-') != std::string::npos; }
};

// Parses a decimal number or "*" at f; "*" takes an int argument.
int parse_count(const char16_t*& f, va_list* args, bool& from_argument) {
  from_argument = false;
  if (*f == u'*') {
    ++f;
    from_argument = true;
    return va_arg(*args, int);
  }
  int value = -1;
  while (*f >= u'0' && *f <= u'9') {
    value = (value < 0 ? 0 : value);
    if (value < kMaxFieldWidth * 10) value = value * 10 + (*f - u'0');
    ++f;
  }
  return value;
}

Length parse_length(const char16_t*& f) {
  switch (*f) {
    case u'h':
      ++f;
      if (*f == u'h') return ++f, Length::Char;
      return Length::Short;
    case u'l':
      ++f;
      if (*f == u'l') return ++f, Length::LongLong;
      return Length::Long;
    case u'w':
      return ++f, Length::Wide;
    case u'L':
      return ++f, Length::LongDouble;
    case u'j':
    case u'z':
    case u't':
      return ++f, Length::Size;
    case u'I':
      if (f[1] == u'6' && f[2] == u'4') return f += 3, Length::LongLong;
      if (f[1] == u'3' && f[2] == u'2') return f += 3, Length::Long;
      return ++f, Length::Size;
    default:
      return Length::None;
  }
}

// Writes text padded to the conversion's width (spaces; on the left unless "-").
template <typename Text>
void put_padded(Sink& out, const Conversion& conv, const Text& text, std::size_t units) {
  const std::size_t width = conv.width > 0 ? static_cast<std::size_t>(conv.width) : 0;
  const std::size_t pad = width > units ? width - units : 0;
  if (!conv.left()) out.put_repeated(u' ', pad);
  for (std::size_t i = 0; i < units; ++i) out.put(text[i]);
  if (conv.left()) out.put_repeated(u' ', pad);
}

// Length of a terminated text, reading no further than `limit` units (a precision may bound a
// text that has no terminator within it).
template <typename Char>
std::size_t bounded_length(const Char* text, int limit) {
  std::size_t n = 0;
  while ((limit < 0 || n < static_cast<std::size_t>(limit)) && text[n] != Char{}) ++n;
  return n;
}

void put_wide_text(Sink& out, const Conversion& conv, const char16_t* text) {
  if (text == nullptr) text = u"(null)";
  put_padded(out, conv, text, bounded_length(text, conv.precision));
}

void put_narrow_text(Sink& out, const Conversion& conv, const char* text) {
  if (text == nullptr) text = "(null)";
  const std::size_t units = bounded_length(text, conv.precision);
  const std::u16string wide = narrow_to_wide(std::string_view(text, units));
  put_padded(out, conv, wide, units);
}

// Renders a number through snprintf with the conv rebuilt as a narrow conversion.
template <typename Value>
void put_number(Sink& out, const Conversion& conv, std::string_view length, char conversion,
                Value value) {
  std::string format = "%" + conv.flags;
  if (conv.width >= 0) format += std::to_string(conv.width);
  if (conv.precision >= 0) format += "." + std::to_string(conv.precision);
  format += length;
  format += conversion;
  char small[64];
  const int needed = std::snprintf(small, sizeof small, format.c_str(), value);
  if (needed < 0) return;
  if (static_cast<std::size_t>(needed) < sizeof small) {
    out.put_ascii(std::string_view(small, static_cast<std::size_t>(needed)));
    return;
  }
  std::string large(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(large.data(), large.size(), format.c_str(), value);
  out.put_ascii(std::string_view(large.data(), static_cast<std::size_t>(needed)));
}

void put_signed(Sink& out, const Conversion& conv, char conversion, va_list* args) {
  long long value;
  switch (conv.length) {
    case Length::Char: value = static_cast<signed char>(va_arg(*args, int)); break;
    case Length::Short: value = static_cast<short>(va_arg(*args, int)); break;
    case Length::LongLong:
    case Length::Size: value = va_arg(*args, long long); break;
    default: value = va_arg(*args, int); break;  // "l" is 32 bits, as on the system
  }
  put_number(out, conv, "ll", conversion, value);
}

void put_unsigned(Sink& out, const Conversion& conv, char conversion, va_list* args) {
  unsigned long long value;
  switch (conv.length) {
    case Length::Char: value = static_cast<unsigned char>(va_arg(*args, unsigned)); break;
    case Length::Short: value = static_cast<unsigned short>(va_arg(*args, unsigned)); break;
    case Length::LongLong:
    case Length::Size: value = va_arg(*args, unsigned long long); break;
    default: value = va_arg(*args, unsigned); break;
  }
  put_number(out, conv, "ll", conversion, value);
}

// The digits of a non-negative finite value in a notation of to_chars (printf's %f, %e, %g or %a
// in the C locale, without the "0x" of %a); precision -1 for the shortest form of %a.
std::string chars_of(double value, std::chars_format format, int precision) {
  std::string text(64 + static_cast<std::size_t>(std::max(precision, 0)) + 320, '\0');
  const auto [end, error] =
      precision < 0 ? std::to_chars(text.data(), text.data() + text.size(), value, format)
                    : std::to_chars(text.data(), text.data() + text.size(), value, format, precision);
  text.resize(error == std::errc() ? static_cast<std::size_t>(end - text.data()) : 0);
  return text;
}

// Inserts the decimal point that the "#" flag asks for when the digits have none (before the
// exponent, if any).
void force_point(std::string& digits, char exponent) {
  if (digits.find('.') != std::string::npos) return;
  const std::size_t at = digits.find(exponent);
  digits.insert(at == std::string::npos ? digits.size() : at, 1, '.');
}

// The value's text without sign for the conversion f, e, g or a (lower case), as printf writes
// it in the C locale with that precision and "#" flag.
std::string floating_digits(double magnitude, char conversion, int precision, bool alternate) {
  switch (conversion) {
    case 'f': {
      std::string digits = chars_of(magnitude, std::chars_format::fixed, precision < 0 ? 6 : precision);
      if (alternate) force_point(digits, 'e');
      return digits;
    }
    case 'e': {
      std::string digits =
          chars_of(magnitude, std::chars_format::scientific, precision < 0 ? 6 : precision);
      if (alternate) force_point(digits, 'e');
      return digits;
    }
    case 'g': {
      const int significant = precision < 0 ? 6 : std::max(precision, 1);
      if (!alternate) return chars_of(magnitude, std::chars_format::general, significant);
      // "#": the trailing zeros stay. The exponent X of the value rounded to P digits picks the
      // notation: fixed with P - 1 - X decimals when -4 <= X < P, else scientific.
      const std::string scientific =
          chars_of(magnitude, std::chars_format::scientific, significant - 1);
      const std::size_t e = scientific.find('e');
      const int exponent = e == std::string::npos ? 0 : std::atoi(scientific.c_str() + e + 1);
      std::string digits =
          exponent >= -4 && exponent < significant
              ? chars_of(magnitude, std::chars_format::fixed, significant - 1 - exponent)
              : scientific;
      force_point(digits, 'e');
      return digits;
    }
    default: {  // 'a'
      std::string digits = "0x" + chars_of(magnitude, std::chars_format::hex, precision);
      if (alternate) force_point(digits, 'p');
      return digits;
    }
  }
}

void put_floating(Sink& out, const Conversion& conv, char conversion, va_list* args) {
  // A long double is rendered at double precision, as the system's long double is a double.
  const double value = conv.length == Length::LongDouble
                           ? static_cast<double>(va_arg(*args, long double))
                           : va_arg(*args, double);
  const bool upper = conversion >= 'A' && conversion <= 'Z';
  const char lower = static_cast<char>(upper ? conversion - 'A' + 'a' : conversion);
  const auto flag = [&conv](char c) { return conv.flags.find(c) != std::string::npos; };
  const std::string sign = std::signbit(value) ? "-" : flag('+') ? "+" : flag(' ') ? " " : "";
  std::string digits;
  const bool finite = std::isfinite(value);
  if (!finite) {
    digits = std::isnan(value) ? "nan" : "inf";
  } else {
    digits = floating_digits(std::fabs(value), lower, conv.precision, flag('#'));
  }
  if (upper)
    for (char& c : digits) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const std::size_t width = conv.width > 0 ? static_cast<std::size_t>(conv.width) : 0;
  const std::size_t length = sign.size() + digits.size();
  const std::size_t pad = width > length ? width - length : 0;
  if (flag('-') || pad == 0) {
    out.put_ascii(sign);
    out.put_ascii(digits);
    out.put_repeated(u' ', pad);
  } else if (flag('0') && finite) {
    // Zeros go after the sign (and after the "0x" of %a).
    const std::size_t prefix = lower == 'a' ? 2 : 0;
    out.put_ascii(sign);
    out.put_ascii(std::string_view(digits).substr(0, prefix));
    out.put_repeated(u'0', pad);
    out.put_ascii(std::string_view(digits).substr(prefix));
  } else {
    out.put_repeated(u' ', pad);
    out.put_ascii(sign);
    out.put_ascii(digits);
  }
}

// Copies the conversion directive [begin, end) as it stands.
void put_verbatim(Sink& out, const char16_t* begin, const char16_t* end) {
  for (const char16_t* p = begin; p != end; ++p) out.put(*p);
}

void format_into(Sink& out, const char16_t* format, va_list* args) {
  if (format == nullptr) return;
  for (const char16_t* f = format; *f != u'\0';) {
    if (*f != u'%') {
      out.put(*f++);
      continue;
    }
    const char16_t* begin = f++;
    Conversion conv;
    while (*f == u'-' || *f == u'+' || *f == u' ' || *f == u'#' || *f == u'0') {
      if (conv.flags.find(static_cast<char>(*f)) == std::string::npos)
        conv.flags += static_cast<char>(*f);
      ++f;
    }
    bool from_argument;
    conv.width = parse_count(f, args, from_argument);
    if (from_argument && conv.width < 0) {  // a negative "*" width means left-justified
      conv.flags += '-';
      conv.width = conv.width == std::numeric_limits<int>::min() ? kMaxFieldWidth : -conv.width;
    }
    if (*f == u'.') {
      ++f;
      conv.precision = parse_count(f, args, from_argument);
      if (conv.precision < 0) conv.precision = from_argument ? -1 : 0;
    }
    conv.width = std::min(conv.width, kMaxFieldWidth);
    conv.precision = std::min(conv.precision, kMaxFieldWidth);
    conv.length = parse_length(f);
    const char16_t conversion = *f;
    if (conversion == u'\0') {
      put_verbatim(out, begin, f);
      break;
    }
    ++f;
    switch (conversion) {
      case u'd':
      case u'i':
        put_signed(out, conv, static_cast<char>(conversion), args);
        break;
      case u'u':
      case u'o':
      case u'x':
      case u'X':
        put_unsigned(out, conv, static_cast<char>(conversion), args);
        break;
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
        put_floating(out, conv, static_cast<char>(conversion), args);
        break;
      case u'c':
      case u'C': {
        const int value = va_arg(*args, int);
        const bool narrow = conv.length == Length::Short ||
                            (conversion == u'C' && conv.length != Length::Long &&
                             conv.length != Length::Wide);
        const char16_t unit = narrow ? narrow_char_to_wide(static_cast<unsigned char>(value))
                                     : static_cast<char16_t>(value);
        put_padded(out, conv, &unit, 1);
        break;
      }
      case u's':
      case u'S': {
        const bool narrow = conv.length == Length::Short ||
                            (conversion == u'S' && conv.length != Length::Long &&
                             conv.length != Length::Wide);
        if (narrow) {
          put_narrow_text(out, conv, va_arg(*args, const char*));
        } else {
          put_wide_text(out, conv, va_arg(*args, const char16_t*));
        }
        break;
      }
      case u'p': {
        const auto value = reinterpret_cast<std::uintptr_t>(va_arg(*args, void*));
        Conversion hex;
        hex.flags = "0";
        hex.width = 16;
        put_number(out, hex, "ll", 'X', static_cast<unsigned long long>(value));
        break;
      }
      case u'n':
        (void)va_arg(*args, void*);  // never written through
        break;
      case u'%':
        out.put(u'%');
        break;
      default:
        put_verbatim(out, begin, f);
        break;
    }
  }
}

}  // namespace

std::size_t vformat_wide(char16_t* dst, std::size_t capacity, const char16_t* format,
                         va_list args) {
  Sink out(dst, capacity);
  va_list copy;
  va_copy(copy, args);
  format_into(out, format, &copy);
  va_end(copy);
  return out.finish();
}

std::size_t format_wide(char16_t* dst, std::size_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::size_t needed = vformat_wide(dst, capacity, format, args);
  va_end(args);
  return needed;
}

std::u16string vformat_wide_string(const char16_t* format, va_list args) {
  std::u16string text;
  Sink out(&text);
  va_list copy;
  va_copy(copy, args);
  format_into(out, format, &copy);
  va_end(copy);
  return text;
}

std::u16string format_wide_string(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = vformat_wide_string(format, args);
  va_end(args);
  return text;
}

}  // namespace merovan::link
