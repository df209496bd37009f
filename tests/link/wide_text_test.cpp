/*
 * Checks the text conversions. The narrow code page maps each byte to one UTF-16 unit and back,
 * and replaces unmappable units with '?'. The UTF-8 and UTF-16 conversions turn malformed input
 * into U+FFFD. copy_wide cuts text to a capacity that includes the terminator.
 */
#include "merovan/link/wide_text.h"

#include <gtest/gtest.h>

namespace {

namespace ml = merovan::link;

TEST(CodePage, EveryByteRoundTripsThroughOneUnit) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // One unit per byte, so 256 bytes give exactly 256 units.
  const std::u16string wide = ml::narrow_to_wide(all);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(ml::wide_to_narrow(wide), all);
  EXPECT_EQ(wide[0x80], u'\u20ac');
  EXPECT_EQ(wide[0x81], u'\u0081');  // undefined in the page: kept as the C1 control
  EXPECT_EQ(wide[0x9F], u'\u0178');
  EXPECT_EQ(wide[0xE9], u'\u00e9');
}

TEST(CodePage, UnitsTheCodePageLacksBecomeQuestionMarks) {
  unsigned char byte = 0;
  // An unmappable unit returns false and still writes '?' into the output byte.
  EXPECT_FALSE(ml::wide_char_to_narrow(u'\u4e2d', byte));
  EXPECT_EQ(byte, '?');
  EXPECT_EQ(ml::wide_to_narrow(u"a\u4e2db\u2122"), "a?b\x99");
}

TEST(Utf, ConversionsAndMalformedInput) {
  const std::string utf8 = "A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";  // A é 中 😀
  const std::u16string utf16 = u"A\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(ml::utf8_to_utf16(utf8), utf16);
  EXPECT_EQ(ml::utf16_to_utf8(utf16), utf8);
  // Truncated, overlong and stray continuation bytes; an unpaired surrogate.
  EXPECT_EQ(ml::utf8_to_utf16("a\xe4\xb8"), u"a\ufffd\ufffd");
  EXPECT_EQ(ml::utf8_to_utf16("\xc0\xafz"), u"\ufffd\ufffdz");
  EXPECT_EQ(ml::utf8_to_utf16("\x80"), u"\ufffd");
  // An unpaired high surrogate is written as U+FFFD, bytes EF BF BD, and the x after it is kept.
  EXPECT_EQ(ml::utf16_to_utf8(std::u16string(1, char16_t{0xD800}) + u"x"), "\xef\xbf\xbdx");
}

TEST(CopyWide, CutsToTheCapacityAndTerminates) {
  char16_t buffer[32];
  const std::u16string forty(40, u'x');
  // A capacity of 32 keeps 31 units plus the terminator, and the return value is the count copied.
  EXPECT_EQ(ml::copy_wide(buffer, 32, forty), 31u);
  EXPECT_EQ(std::u16string(buffer), std::u16string(31, u'x'));
  EXPECT_EQ(ml::copy_wide(buffer, 32, u"COM3"), 4u);
  EXPECT_EQ(std::u16string(buffer), u"COM3");
  EXPECT_EQ(ml::wide_length(nullptr), 0u);
  EXPECT_EQ(ml::wide_length(u"abc"), 3u);
}

}  // namespace
