/*
 * Checks the printf-style formatter for UTF-16 text. format_wide writes into a bounded buffer and
 * returns the full length needed, and format_wide_string returns a std::u16string. The tests cover
 * integer sizes and flags, wide and narrow text conversions, pointers, the treatment of %n and
 * unknown specifiers, truncation, and clamping of huge widths. Floating conversions are run under
 * a comma-decimal locale against fixed rows, then against 10000 generated formats checked against
 * the C library's snprintf in the C locale. Results are compared as UTF-8, so a failure message is
 * readable.
 */
#include "merovan/link/wide_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "merovan/link/wide_text.h"
#include "tests/fixtures/comma_locale.h"

namespace {

using merovan::link::format_wide;
using merovan::link::format_wide_string;
using merovan::link::utf16_to_utf8;

// One formatted result paired with the text it should equal.
struct Row {
  std::u16string got;
  std::u16string want;
};

// The %hh and %h rows show truncation: 300 − 256 = 44, 70000 − 65536 = 4464, and 65537 − 65536 =
// 1.
TEST(FormatWide, Conversions) {
  const char16_t wide[] = u"wide";
  // %C and %hs take narrow bytes and map them through the code page, so byte 0x80 becomes U+20AC.
  // %p prints 16 uppercase hex digits, zero-padded.
  const Row rows[] = {
      {format_wide_string(u"%d %i %u", -5, 42, 3000000000u), u"-5 42 3000000000"},
      {format_wide_string(u"%x %X %08x %#x %o", 0xbeefu, 0xbeefu, 0x1234u, 255u, 8u),
       u"beef BEEF 00001234 0xff 10"},
      {format_wide_string(u"[%5d|%-5d|%05d|%+d|% d]", 42, 42, -42, 7, 7),
       u"[   42|42   |-0042|+7| 7]"},
      {format_wide_string(u"[%5.3d|%.0d]", 7, 0), u"[  007|]"},
      {format_wide_string(u"[%*d|%-*d|%*d]", 4, 1, 4, 2, -4, 3), u"[   1|2   |3   ]"},
      {format_wide_string(u"%hhd %hd %hu", 300, 70000, 65537), u"44 4464 1"},
      {format_wide_string(u"%ld %lu", -1, 0xFFFFFFFFu), u"-1 4294967295"},  // l is 32 bits
      {format_wide_string(u"%lld %llu %I64x %zu", LLONG_MIN, ULLONG_MAX,
                          std::uint64_t{0x123456789abcdef0}, std::size_t{99}),
       u"-9223372036854775808 18446744073709551615 123456789abcdef0 99"},
      {format_wide_string(u"%c%c%lc%C%hc", u'A', u'\u00e9', u'\u4e2d', 0x80, 0x41), u"A\u00e9\u4e2d\u20acA"},
      {format_wide_string(u"%s|%ls|%ws|%S|%hs", wide, wide, wide, "narrow", "\x80\x81"),
       u"wide|wide|wide|narrow|\u20ac\u0081"},
      {format_wide_string(u"[%6s|%-6s|%.2s|%6.2s|%.*s]", wide, wide, wide, wide, 3, wide),
       u"[  wide|wide  |wi|    wi|wid]"},
      {format_wide_string(u"%s %S", static_cast<const char16_t*>(nullptr),
                          static_cast<const char*>(nullptr)),
       u"(null) (null)"},
      {format_wide_string(u"%p", reinterpret_cast<void*>(0x12ff7c)), u"000000000012FF7C"},
      {format_wide_string(u"%.2f %e %g %5.1f", 3.14159, 1.5, 0.25, -2.0),
       u"3.14 1.500000e+00 0.25  -2.0"},
      {format_wide_string(u"100%% %y %"), u"100% %y %"},  // unknown and unfinished copied
      {format_wide_string(u"{%02x %02x}", 0u, 8u), u"{00 08}"},
  };
  for (const Row& row : rows) EXPECT_EQ(utf16_to_utf8(row.got), utf16_to_utf8(row.want));
}

// The precision caps how many units are read, so %.4s never reads past the fourth unit of an array
// without a terminator.
TEST(FormatWide, PrecisionBoundsTheReadOfUnterminatedText) {
  const char16_t wide[4] = {u'a', u'b', u'c', u'd'};  // no terminator
  const char narrow[3] = {'x', 'y', 'z'};
  EXPECT_EQ(format_wide_string(u"%.4s|%.3S|%.2s", wide, narrow, wide), u"abcd|xyz|ab");
}

// %n takes its pointer argument and writes nothing through it. The %d after it still gets 5.
TEST(FormatWide, PercentNWritesNothing) {
  int target = 1234;
  EXPECT_EQ(format_wide_string(u"ab%ncd%d", &target, 5), u"abcd5");
  EXPECT_EQ(target, 1234);
}

// The capacity counts the terminator: capacity 5 holds "abcd" plus the terminator. The return
// value is always the full length, 9, and units at or past the capacity stay '#'.
TEST(FormatWide, BoundedOutputIsCutAndTerminated) {
  struct Case {
    std::size_t capacity;
    std::u16string want;
  };
  const Case cases[] = {{1, u""}, {5, u"abcd"}, {9, u"abcd-123"}, {10, u"abcd-1234"}, {64, u"abcd-1234"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<char16_t> buffer(c.capacity + 4, u'#');
    const std::size_t needed = format_wide(buffer.data(), c.capacity, u"%s-%d", u"abcd", 1234);
    EXPECT_EQ(needed, 9u);
    EXPECT_EQ(std::u16string(buffer.data()), c.want);
    for (std::size_t i = c.capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], u'#');
  }
  char16_t untouched = u'#';
  // With capacity 0 nothing is written, yet the needed length of 5 is still returned.
  EXPECT_EQ(format_wide(&untouched, 0, u"%d", 12345), 5u);
  EXPECT_EQ(untouched, u'#');
}

// Both huge numbers are clamped, so the needed length stays small. The 16-unit buffer holds 15
// spaces of padding plus the terminator.
TEST(FormatWide, HugeWidthsStayBounded) {
  char16_t buffer[16];
  const std::size_t needed = format_wide(buffer, 16, u"%999999999d|%.999999999s", 1, u"x");
  EXPECT_LT(needed, 10000u);  // clamped, not a gigabyte of padding
  EXPECT_EQ(std::u16string(buffer), std::u16string(15, u' '));
}

// Floating conversions write a point whatever the process's locale, exactly as printf does in
// the C locale: flags, widths, precisions and every notation.
using FloatingInACommaLocale = merovan::testing::CommaLocaleTest;

// The fixture runs this test under a comma-decimal locale, and every expected text still uses a
// point.
TEST_F(FloatingInACommaLocale, ConversionsWriteWhatPrintfWritesInTheCLocale) {
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {format_wide_string(u"%.2f %e %g %5.1f", 3.14159, 1.5, 0.25, -2.0),
       u"3.14 1.500000e+00 0.25  -2.0"},
      {format_wide_string(u"[%#.0f|%#.0e|%#g|%#.3g|%g]", 2.0, 3.0, 1.0, 9.9996, 1e-5),
       u"[2.|3.e+00|1.00000|10.0|1e-05]"},
      {format_wide_string(u"[%+08.2f|%-8.1f|% .3E|%08.1f|%08f]", 3.14159, 2.5, 1234.5, -0.75, -inf),
       u"[+0003.14|2.5     | 1.234E+03|-00000.8|    -inf]"},
      {format_wide_string(u"[%a|%A|%.1a|%#a|%010a]", 1.0, 3.0, 1.0 / 3, 1.0, 0.5),
       u"[0x1p+0|0X1.8P+1|0x1.5p-2|0x1.p+0|0x00001p-1]"},
      {format_wide_string(u"[%F|%G|%f|%Lf]", -inf, 1e-10, std::nan(""), 2.5L),
       u"[-INF|1E-10|nan|2.500000]"},
  };
  for (const Row& row : rows) EXPECT_EQ(utf16_to_utf8(row.got), utf16_to_utf8(row.want));

  // Generated cases against the C library's own printf in the C locale.
  const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  ASSERT_NE(c_locale, nullptr);
  // A fixed seed makes the 10000 generated formats the same on every run.
  std::mt19937_64 random(20240611);
  const char conversions[] = "fFeEgGaA";
  for (int i = 0; i < 10000; ++i) {
    std::string format = "%";
    for (char flag : std::string("-+ #0"))
      if (random() % 4 == 0) format += flag;
    if (random() % 2 == 0) format += std::to_string(random() % 25);
    if (random() % 2 == 0) format += "." + std::to_string(random() % 20);
    format += conversions[random() % 8];
    double value = 0;
    switch (random() % 4) {
      case 0: {  // any bit pattern: subnormals, huge values, infinities, NaNs
        const std::uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof value);
        break;
      }
      // Values from -1000.000 to 1000.000 in steps of 0.001.
      case 1: value = static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000) / 1000; break;
      // Values from 0 to 999 scaled by powers of two from 2^-40 to 2^39.
      case 2: value = std::ldexp(static_cast<double>(random() % 1000), static_cast<int>(random() % 80) - 40); break;
      // k × 0.5 + 0.005 lies near a halfway point at two decimals, which tests the rounding.
      default: value = static_cast<double>(random() % 100) * 0.5 + 0.005; break;
    }
    char expected[512];
    // uselocale switches only this thread, so snprintf formats in the C locale while the fixture's
    // locale stays in force for the process.
    const locale_t previous = ::uselocale(c_locale);
    std::snprintf(expected, sizeof expected, format.c_str(), value);
    ::uselocale(previous);
    // The format is ASCII, so widening it byte by byte gives the same UTF-16 format.
    const std::u16string wide_format(format.begin(), format.end());
    ASSERT_EQ(utf16_to_utf8(format_wide_string(wide_format.c_str(), value)), std::string(expected))
        << format << " of " << std::hexfloat << value;
  }
  ::freelocale(c_locale);
}

}  // namespace
