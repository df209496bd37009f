// Reading values out of UTF-16 text by a scanf format.
#include "merovan/desktop/wide_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#include <cstdint>
#include <string>

#include "merovan/desktop/c_numbers.h"
#include "tests/fixtures/comma_locale.h"

namespace {

// Gathers the variable arguments into a va_list for vscan_wide, as scanf does for vscanf.
int scan(const char16_t* text, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = merovan::desktop::vscan_wide(text, format, args);
  va_end(args);
  return n;
}

TEST(WideScan, NumbersTakeTheirWidthsBasesAndSizes) {
  int a = 0, b = 0;
  std::int64_t big = 0;
  unsigned hex = 0;
  std::int16_t shortValue = 0;
  // %i takes its base from the prefix, so 0x1F gives 31; %o reads 7 as octal.
  EXPECT_EQ(scan(u" -42 0x1F 7", u"%d %i %o", &a, &b, &hex), 3);
  EXPECT_EQ(a, -42);
  EXPECT_EQ(b, 31);
  EXPECT_EQ(hex, 7u);
  // Widths split the digits into 123 and 45, and the 6 stays unread.
  EXPECT_EQ(scan(u"123456", u"%3d%2d", &a, &b), 2);
  EXPECT_EQ(a, 123);
  EXPECT_EQ(b, 45);
  // %hd keeps only the low 16 bits, so 70000 becomes 4464 (70000 minus 65536).
  EXPECT_EQ(scan(u"ff 9000000000 70000", u"%x %I64d %hd", &hex, &big, &shortValue), 3);
  EXPECT_EQ(hex, 0xFFu);
  EXPECT_EQ(big, 9000000000LL);
  EXPECT_EQ(shortValue, static_cast<std::int16_t>(70000));
  std::int32_t longValue = 0;
  EXPECT_EQ(scan(u"-5", u"%ld", &longValue), 1);  // l is 32 bits, as on the system
  EXPECT_EQ(longValue, -5);
}

TEST(WideScan, FloatsTextsAndSets) {
  float f = 0;
  double d = 0;
  EXPECT_EQ(scan(u"2.5 -1e3", u"%f %lf", &f, &d), 2);
  EXPECT_FLOAT_EQ(f, 2.5f);
  EXPECT_DOUBLE_EQ(d, -1000.0);

  char16_t word[8] = {};
  char narrow[8] = {};
  char16_t unit[2] = {u'?', u'?'};
  int n = 0;
  // %S stores narrow code-page text. %n counts the units read so far: c, a, f, é, space, n, é, e,
  // space, colon and x make 11. %n adds nothing to the returned count of 3.
  EXPECT_EQ(scan(u"caf\u00e9 n\u00e9e :x", u"%s %S :%c%n", word, narrow, unit, &n), 3);
  EXPECT_EQ(std::u16string(word), u"caf\u00e9");
  EXPECT_EQ(std::string(narrow), "n\xe9" "e");  // code-page text
  EXPECT_EQ(unit[0], u'x');
  EXPECT_EQ(unit[1], u'?');  // %c stores no terminator
  EXPECT_EQ(n, 11);

  char16_t digits[8] = {};
  char16_t rest[8] = {};
  // A ']' right after '^' belongs to the set, so %[^]] reads up to the next ']' and gives "abc-".
  EXPECT_EQ(scan(u"123abc-]x", u"%[0-9]%[^]]", digits, rest), 2);
  EXPECT_EQ(std::u16string(digits), u"123");
  EXPECT_EQ(std::u16string(rest), u"abc-");
}

TEST(WideScan, StopsAtTheFirstMismatchAndReportsEndOfInput) {
  int a = 0, b = 0;
  // Scanning stops at the first mismatch and returns the conversions done before it.
  EXPECT_EQ(scan(u"7,x", u"%d,%d", &a, &b), 1);
  EXPECT_EQ(a, 7);
  // Reaching the end of input before any conversion gives -1; a mismatch with input left gives 0.
  EXPECT_EQ(scan(u"", u"%d", &a), -1);
  EXPECT_EQ(scan(u"   ", u"%d", &a), -1);
  EXPECT_EQ(scan(u"abc", u"%d", &a), 0);
  EXPECT_EQ(scan(u"5 6", u"%*d %d", &a), 1);  // a suppressed conversion stores nothing
  EXPECT_EQ(a, 6);
  // %% matches a literal percent and is not counted.
  EXPECT_EQ(scan(u"50%", u"%d%%", &a), 1);
  EXPECT_EQ(scan(nullptr, u"%d", &a), -1);
}

using WideScanInACommaLocale = merovan::testing::CommaLocaleTest;

TEST_F(WideScanInACommaLocale, FloatsAreReadWithAPoint) {
  float f = 0;
  double d = 0;
  long double ld = 0;
  int after = 0;
  // Under this fixture the decimal point is still '.'. The hex float 0x1.8p1 is 1.5 times 2, which
  // is 3.0.
  EXPECT_EQ(scan(u"2.5 -1.25e2 0x1.8p1 7", u"%f %lf %Lf %d", &f, &d, &ld, &after), 4);
  EXPECT_FLOAT_EQ(f, 2.5f);
  EXPECT_DOUBLE_EQ(d, -125.0);
  EXPECT_EQ(ld, 3.0L);
  EXPECT_EQ(after, 7);
  // A comma ends the number, as it does in the C locale.
  EXPECT_EQ(scan(u"2,5", u"%f%n", &f, &after), 1);
  EXPECT_FLOAT_EQ(f, 2.0f);
  // A %n of 1 shows that only the 2 was taken.
  EXPECT_EQ(after, 1);
  // An exponent beyond the range of a double reads as infinity, and -inf reads as negative
  // infinity.
  EXPECT_EQ(scan(u"1e999 -inf", u"%lf %f", &d, &f), 2);
  EXPECT_TRUE(std::isinf(d) && d > 0);
  EXPECT_TRUE(std::isinf(f) && f < 0);
}

// Numbers read in the C locale are read as strtod reads them: what they take and what they give,
// for hand-picked texts (two signs, runs of zeros that put a value beyond a double on either
// side) and for generated ones.
TEST(CNumbers, AreReadAsStrtodReadsThem) {
  const std::string zeros(400, '0');
  std::vector<std::string> texts = {"--5", "+-1e3", "-+inf", "0." + zeros + "1", "1" + zeros,
                                    "0." + zeros + "1e300", "0x0." + zeros + "1p-100",
                                    "0x1" + zeros + "p+10", "-0." + zeros + "5", "1e-310"};
  // The fixed seed makes the 50000 generated texts the same on every run.
  std::mt19937 random(77);
  const std::string pieces[] = {"0", "1", "9", ".", "e", "E", "+", "-", "x", "p", "a", "f",
                                "inf", "nan", "infinity", "(", ")", zeros, "e400", "e-400",
                                "p-2000", "0x", "1e-310", "e-"};
  for (int i = 0; i < 50000; ++i) {
    std::string text;
    // Each text joins 1 to 6 pieces picked at random.
    for (int k = 1 + static_cast<int>(random() % 6); k > 0; --k)
      text += pieces[random() % std::size(pieces)];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    char* end = nullptr;
    const double expected = std::strtod(text.c_str(), &end);
    double value = 0;
    const std::size_t taken = merovan::desktop::read_c_floating(text, value);
    // The number of characters taken must equal strtod's end offset; this is checked before the
    // value.
    ASSERT_EQ(taken, static_cast<std::size_t>(end - text.c_str())) << text;
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(value)) << text;
    } else {
      // The bits are compared, so the sign of zero and the rounding must match strtod exactly.
      // NaNs are checked only for being NaN.
      EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
          << text << ": " << value << " for " << expected;
    }
  }
}

}  // namespace
