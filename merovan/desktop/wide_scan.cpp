/*
 * Reads values out of UTF-16 text by a scanf-style format and stores them through the caller's
 * variadic pointers. vscan_wide walks the format and the text together. Whitespace in the format
 * skips any run of whitespace in the text, and other literal units must match. Each % directive
 * reads an optional `*`, a width and size prefixes before its conversion letter. Numbers are first
 * cut to an ASCII candidate by number_candidate, and strtoll, strtoull or read_c_floating then
 * tell how many of its characters form the number. Characters, strings and scan sets collect units
 * directly. Integers are written through store_integer, which picks the pointer's width from the
 * size prefix.
 */
#include "merovan/desktop/wide_scan.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "merovan/desktop/c_numbers.h"
#include "merovan/link/wide_text.h"

namespace merovan::desktop {
namespace {

enum class Size { Char, Short, Int, Long64, Double, LongDouble };

// Only space and the controls from tab to carriage return (tab, newline, vertical tab, form feed,
// carriage return) count as whitespace; other Unicode spaces do not.
bool is_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The scan set of a %[ conversion; format points after '['. Returns the position after ']'.
const char16_t* parse_set(const char16_t* format, bool& negated, std::u16string& set) {
  // A ']' right after '[' or '[^' is a member of the set, not its end.
  negated = *format == u'^';
  if (negated) ++format;
  if (*format == u']') set.push_back(*format++);
  while (*format != u'\0' && *format != u']') {
    // "a-z" adds every unit from a to z; a '-' that comes first, or that stands just before ']' or
    // the end, is taken literally.
    if (format[1] == u'-' && format[2] != u']' && format[2] != u'\0') {
      // The c >= format[0] test and the 0xFFFF break keep a range ending at 0xFFFF from wrapping;
      // a reversed range such as "z-a" adds nothing.
      for (char16_t c = format[0]; c <= format[2] && c >= format[0]; ++c) {
        set.push_back(c);
        if (c == 0xFFFF) break;
      }
      format += 3;
    } else {
      set.push_back(*format++);
    }
  }
  // An unclosed set stops at the format's terminator, which then ends the outer loop.
  return *format == u']' ? format + 1 : format;
}

// The ASCII characters at text (up to width) that may belong to a number; strto* then tells how
// many of them form one.
std::string number_candidate(const char16_t* text, std::size_t width) {
  std::string candidate;
  // Stops at the first unit that is not an ASCII letter, digit, '+', '-' or '.', so "12,5" gives
  // "12"; letters stay so that hex digits, "0x" and exponents reach strto*.
  for (std::size_t i = 0; i < width && text[i] != u'\0'; ++i) {
    const char16_t c = text[i];
    if (c > 0x7F || !(std::isalnum(static_cast<int>(c)) || c == u'+' || c == u'-' || c == u'.'))
      break;
    candidate.push_back(static_cast<char>(c));
  }
  return candidate;
}

// The value is cut to the target's width: "%hhd" stores only the low 8 bits.
void store_integer(va_list& args, Size size, std::uint64_t value) {
  switch (size) {
    case Size::Char: *va_arg(args, std::int8_t*) = static_cast<std::int8_t>(value); break;
    case Size::Short: *va_arg(args, std::int16_t*) = static_cast<std::int16_t>(value); break;
    case Size::Long64: *va_arg(args, std::int64_t*) = static_cast<std::int64_t>(value); break;
    default: *va_arg(args, std::int32_t*) = static_cast<std::int32_t>(value); break;
  }
}

}  // namespace

int vscan_wide(const char16_t* text, const char16_t* format, va_list input) {
  if (text == nullptr || format == nullptr) return -1;
  va_list args;
  // The caller's list is copied, so its position is left as it was for the caller's own va_end;
  // every return ends the copy.
  va_copy(args, input);
  const char16_t* const start = text;
  int stored = 0;
  bool converted = false;  // any conversion attempted on input
  auto fail = [&](bool input_ended) {
    va_end(args);
    // -1 only when the input ran out before any conversion began; a matching failure returns the
    // count so far, even 0.
    return input_ended && !converted ? -1 : stored;
  };
  while (*format != u'\0') {
    if (is_space(*format)) {
      while (is_space(*format)) ++format;
      while (is_space(*text)) ++text;
      continue;
    }
    // "%%" skips whitespace and then matches one '%'; an ordinary unit must equal the next text
    // unit.
    if (*format != u'%' || format[1] == u'%') {
      if (*format == u'%') {
        ++format;
        while (is_space(*text)) ++text;
      }
      if (*text == u'\0') return fail(true);
      if (*text != *format) return fail(false);
      ++text;
      ++format;
      continue;
    }
    ++format;
    const bool skip = *format == u'*';
    if (skip) ++format;
    std::size_t width = 0;
    while (*format >= u'0' && *format <= u'9') width = width * 10 + (*format++ - u'0');
    Size size = Size::Int;
    bool narrow = false;
    bool wide = false;
    bool long_float = false;
    for (bool more = true; more;) {
      switch (*format) {
        case u'h':
          size = format[1] == u'h' ? Size::Char : Size::Short;
          format += format[1] == u'h' ? 2 : 1;
          narrow = true;
          break;
        case u'l':
          if (format[1] == u'l') {
            size = Size::Long64;
            format += 2;
          } else {
            ++format;  // 32 bits for integers, a double for floating conversions
            long_float = true;
            wide = true;
          }
          break;
        case u'L': size = Size::LongDouble; ++format; break;
        // j, z and t all store 64 bits.
        case u'j': case u'z': case u't': size = Size::Long64; ++format; break;
        case u'w': wide = true; ++format; break;
        case u'I':
          if (format[1] == u'6' && format[2] == u'4') {
            size = Size::Long64;
            format += 3;
          } else if (format[1] == u'3' && format[2] == u'2') {
            size = Size::Int;
            format += 3;
          } else {
            more = false;
          }
          break;
        default: more = false;
      }
    }
    const char16_t conversion = *format;
    // A format that ends after '%' and its prefixes stops the scan and returns the count.
    if (conversion == u'\0') break;
    ++format;

    if (conversion == u'n') {
      // %n stores the units consumed since start without counting as a stored value; the input may
      // already have ended.
      if (!skip) store_integer(args, size, static_cast<std::uint64_t>(text - start));
      continue;
    }
    // %c, %C and %[ keep leading whitespace; every other conversion skips it first.
    if (conversion != u'c' && conversion != u'C' && conversion != u'[')
      while (is_space(*text)) ++text;
    if (*text == u'\0') return fail(true);
    converted = true;

    switch (conversion) {
      case u'd': case u'i': case u'u': case u'o': case u'x': case u'X': {
        // Base 0 lets strto* choose by prefix for %i: "0x1A" reads as 26, "017" as 15.
        const int base = conversion == u'd' || conversion == u'u' ? 10
                         : conversion == u'o'                     ? 8
                         : conversion == u'i'                     ? 0
                                                                  : 16;
        const std::string candidate = number_candidate(text, width == 0 ? SIZE_MAX : width);
        char* end = nullptr;
        errno = 0;
        // A leading '-' is read as signed and reinterpreted, so "-5" stores -5. Other text is read
        // as unsigned, so "4294967295" under %d stores -1 after the cut to 32 bits.
        const bool negative = !candidate.empty() && candidate[0] == '-';
        const std::uint64_t value =
            negative ? static_cast<std::uint64_t>(std::strtoll(candidate.c_str(), &end, base))
                     : std::strtoull(candidate.c_str(), &end, base);
        if (end == candidate.c_str()) return fail(false);
        // The text advances only by the characters that strto* used: the candidate "12abc" in base
        // 10 moves it by 2.
        text += end - candidate.c_str();
        if (!skip) {
          store_integer(args, size, value);
          ++stored;
        }
        break;
      }
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A': {
        const std::string candidate = number_candidate(text, width == 0 ? SIZE_MAX : width);
        // Read in the C locale: a point before the decimals, whatever the process's locale.
        double value = 0;
        // read_c_floating gives the count of characters it used, and 0 when they form no number.
        const std::size_t taken = read_c_floating(candidate, value);
        if (taken == 0) return fail(false);
        text += taken;
        if (!skip) {
          if (size == Size::LongDouble) *va_arg(args, long double*) = value;
          else if (long_float) *va_arg(args, double*) = static_cast<double>(value);
          else *va_arg(args, float*) = static_cast<float>(value);
          ++stored;
        }
        break;
      }
      case u'c': case u'C': case u's': case u'S': case u'[': {
        // %C and %S store code-page bytes unless l or w is given; %c, %s and %[ store them only
        // with h.
        const bool bytes = conversion == u'C' || conversion == u'S' ? !wide : narrow;
        bool negated = false;
        std::u16string set;
        if (conversion == u'[') format = parse_set(format, negated, set);
        const bool chars = conversion == u'c' || conversion == u'C';
        // %c takes one unit by default, and %s and %[ take units until they stop.
        const std::size_t limit = width == 0 ? (chars ? 1 : SIZE_MAX) : width;
        std::u16string taken;
        while (taken.size() < limit && *text != u'\0') {
          const char16_t c = *text;
          if (conversion == u's' || conversion == u'S') {
            if (is_space(c)) break;
          } else if (conversion == u'[') {
            // Stops at the first unit whose membership in the set matches negated.
            if ((set.find(c) != std::u16string::npos) == negated) break;
          }
          taken.push_back(c);
          ++text;
        }
        // "%3c" on "ab" fails here. Both cases return the count so far, since converted was
        // already set.
        if (taken.empty() || (chars && taken.size() < limit)) return fail(taken.empty());
        if (skip) break;
        if (bytes) {
          const std::string out = link::wide_to_narrow(taken);
          char* dst = va_arg(args, char*);
          std::memcpy(dst, out.data(), out.size());
          // %c and %C get no terminator; %s, %S and %[ do.
          if (!chars) dst[out.size()] = '\0';
        } else {
          char16_t* dst = va_arg(args, char16_t*);
          std::memcpy(dst, taken.data(), taken.size() * sizeof(char16_t));
          if (!chars) dst[taken.size()] = u'\0';
        }
        ++stored;
        break;
      }
      default:
        // An unknown conversion letter ends the scan as a matching failure.
        return fail(false);
    }
  }
  va_end(args);
  return stored;
}

}  // namespace merovan::desktop
