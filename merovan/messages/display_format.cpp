// Each conversion of a schema's display format is handed to the library's formatter alone,
// with an argument of the type that the conversion reads.
#include "merovan/messages/display_format.h"

#include "merovan/link/wide_format.h"

namespace merovan::messages {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Renders a number as decimal text for the s and S conversions, which then format it as a string.
std::u16string Decimal(std::int64_t v) {
  return link::format_wide_string(u"%lld", static_cast<long long>(v));
}

// An integer written as the conversion writes it without flags, width or precision.
std::u16string Integer(char16_t conversion, std::int64_t signedValue, std::uint64_t unsignedValue) {
  // Digits are written least significant first and read back in reverse; 24 units hold the 20
  // decimal digits of the largest 64-bit value. Decimal conversions use kUpper as well, since its
  // first ten digits match kLower.
  static constexpr char16_t kLower[] = u"0123456789abcdef";
  static constexpr char16_t kUpper[] = u"0123456789ABCDEF";
  char16_t digits[24];
  std::size_t n = 0;
  const bool isSigned = conversion == u'd' || conversion == u'i';
  const bool negative = isSigned && signedValue < 0;
  // Subtracting from zero in unsigned arithmetic gives the magnitude even for the most negative
  // 64-bit value. For d with -255, v is 255, the digits are stored as "552" and read back after
  // the sign as "-255".
  std::uint64_t v = isSigned ? (negative ? 0 - static_cast<std::uint64_t>(signedValue)
                                         : static_cast<std::uint64_t>(signedValue))
                             : unsignedValue;
  const unsigned base = conversion == u'x' || conversion == u'X' ? 16 : 10;
  const char16_t* alphabet = conversion == u'x' ? kLower : kUpper;
  do {
    digits[n++] = alphabet[v % base];
    v /= base;
  } while (v != 0);
  std::u16string text;
  if (negative) text += u'-';
  while (n > 0) text += digits[--n];
  return text;
}

// The conversions that need no formatter: d, i, u, x and X without flags, width or precision.
bool Plain(const std::u16string& directive, char16_t conversion) {
  // A directive of "%" alone means the parser collected no flags, width or precision.
  return directive == u"%" && (conversion == u'd' || conversion == u'i' || conversion == u'u' ||
                               conversion == u'x' || conversion == u'X');
}

std::u16string FormatOne(const std::u16string& directive, char16_t conversion,
                         const std::u16string& lengthModifier, const DisplayArg& arg) {
  const std::u16string base = directive;
  if (Plain(directive, conversion)) {
    if (const auto* v = std::get_if<std::uint32_t>(&arg)) {
      // A field value is a 32-bit number, narrowed as h and hh narrow it.
      std::uint64_t u = *v;
      // Example: 0xFFFF with d prints 65535, because it is sign-extended from 32 bits; with h it
      // becomes int16 -1 and prints "-1", while u with h still prints 65535.
      std::int64_t s = static_cast<std::int32_t>(*v);
      if (lengthModifier == u"h") {
        u = static_cast<std::uint16_t>(*v);
        s = static_cast<std::int16_t>(*v);
      } else if (lengthModifier == u"hh") {
        u = static_cast<std::uint8_t>(*v);
        s = static_cast<std::int8_t>(*v);
      }
      return Integer(conversion, s, u);
    }
    if (const auto* v = std::get_if<std::int64_t>(&arg)) {
      // An expression result goes through as 64 bits, so -1 with x prints "ffffffffffffffff".
      return Integer(conversion, *v, static_cast<std::uint64_t>(*v));
    }
  }
  switch (conversion) {
    case u'd':
    case u'i':
    case u'u':
    case u'o':
    case u'x':
    case u'X':
    case u'c':
    case u'C': {
      if (const auto* v = std::get_if<std::uint32_t>(&arg)) {
        // A field value is a 32-bit number; only the narrowing modifiers keep their meaning.
        const std::u16string length =
            lengthModifier == u"h" || lengthModifier == u"hh" ? lengthModifier : u"";
        // Any other modifier from the format is dropped because the value is passed as an unsigned
        // int.
        const std::u16string s =
            base + (conversion == u'c' || conversion == u'C' ? u"" : length) + conversion;
        return link::format_wide_string(s.c_str(), static_cast<unsigned>(*v));
      }
      // A text argument given to an integer or character conversion prints as zero.
      const long long n = std::holds_alternative<std::int64_t>(arg) ? std::get<std::int64_t>(arg) : 0;
      if (conversion == u'c' || conversion == u'C') {
        return link::format_wide_string((base + conversion).c_str(), static_cast<int>(n));
      }
      // The added "ll" makes the conversion read the 64-bit value, and the format's own modifier
      // is discarded, so "%5lx" becomes "%5llx".
      return link::format_wide_string((base + u"ll" + conversion).c_str(), n);
    }
    case u'e':
    case u'E':
    case u'f':
    case u'F':
    case u'g':
    case u'G':
    case u'a':
    case u'A': {
      double d = 0;
      // A text argument given to a floating conversion prints as 0.
      if (const auto* v = std::get_if<std::uint32_t>(&arg)) d = *v;
      if (const auto* v = std::get_if<std::int64_t>(&arg)) d = static_cast<double>(*v);
      return link::format_wide_string((base + conversion).c_str(), d);
    }
    case u's':
    case u'S': {
      std::u16string text;
      if (const auto* t = std::get_if<std::u16string>(&arg)) text = *t;
      // Numbers are turned into decimal text first. The directive is always applied with s, so S
      // prints like s, and width and precision act on the text.
      if (const auto* v = std::get_if<std::uint32_t>(&arg)) text = Decimal(*v);
      if (const auto* v = std::get_if<std::int64_t>(&arg)) text = Decimal(*v);
      return link::format_wide_string((base + u's').c_str(), text.c_str());
    }
    case u'p': {
      long long n = 0;
      if (const auto* v = std::get_if<std::uint32_t>(&arg)) n = *v;
      if (const auto* v = std::get_if<std::int64_t>(&arg)) n = *v;
      // The directive's flags, width and precision are not used here: every pointer prints as
      // sixteen uppercase hex digits.
      return link::format_wide_string(u"%016llX", n);
    }
    default:
      return {};  // %n writes nothing
  }
}

}  // namespace

// Scans format once, copying plain characters and replacing each recognised directive with
// FormatOne's output for the next argument in order. Flags, width and precision are gathered into
// directive and the length modifier is kept separately, so FormatOne can rebuild a format whose
// types match the argument.
std::u16string FormatDisplay(std::u16string_view format, std::span<const DisplayArg> args) {
  std::u16string out;
  out.reserve(format.size() + 32);
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] != u'%') {
      out += format[i++];
      continue;
    }
    const std::size_t start = i++;
    // "%%" prints a percent sign and takes no argument.
    if (i < format.size() && format[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    std::u16string directive = u"%";
    while (i < format.size() && std::u16string_view(u"-+ #0").find(format[i]) != std::u16string_view::npos) {
      directive += format[i++];
    }
    // Widths and precisions given as '*' would take arguments of their own; they are dropped.
    while (i < format.size() && (IsDigit(format[i]) || format[i] == u'*')) {
      if (format[i] != u'*') directive += format[i];
      ++i;
    }
    if (i < format.size() && format[i] == u'.') {
      directive += format[i++];
      while (i < format.size() && (IsDigit(format[i]) || format[i] == u'*')) {
        if (format[i] != u'*') directive += format[i];
        ++i;
      }
    }
    std::u16string length;
    // Longer modifiers come before their prefixes, so "%hhd" matches "hh" rather than "h", and
    // "%I64d" matches "I64" rather than "I".
    static constexpr std::u16string_view kLengths[] = {u"I64", u"I32", u"hh", u"ll", u"h",
                                                       u"l",   u"L",   u"j",  u"z",  u"t",
                                                       u"I",   u"w"};
    for (std::u16string_view l : kLengths) {
      if (format.substr(i, l.size()) == l) {
        length = l;
        i += l.size();
        break;
      }
    }
    // A format that ends inside a directive keeps that tail as written, so a trailing "%-5" stays
    // "%-5".
    if (i >= format.size()) {
      out += format.substr(start);
      break;
    }
    const char16_t conversion = format[i++];
    if (std::u16string_view(u"diuoxXcCeEfFgGaAsSpn").find(conversion) == std::u16string_view::npos) {
      out += format.substr(start, i - start);  // an unknown conversion stands as it is
      continue;
    }
    // Every recognised conversion takes an argument slot, even when no argument is left or the
    // conversion is %n. With two arguments, "%d %n %d" formats the first argument and leaves the
    // third conversion empty.
    if (next < args.size()) {
      out += FormatOne(directive, conversion, length, args[next]);
    }
    ++next;
  }
  return out;
}

}  // namespace merovan::messages
