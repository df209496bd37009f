// The schema engine's display formats write numbers with a point whatever the process's locale.
#include <gtest/gtest.h>

#include <string>

#include "merovan/link/wide_text.h"
#include "merovan/messages/display_format.h"
#include "tests/fixtures/comma_locale.h"

namespace merovan::testing {
namespace {

using DisplayInACommaLocale = CommaLocaleTest;

// Runs under the comma-locale fixture, so each expected text shows that these conversions print a
// point whatever decimal separator the locale would give.
TEST_F(DisplayInACommaLocale, FloatingConversionsWriteAPoint) {
  const messages::DisplayArg field = std::uint32_t{5};
  const messages::DisplayArg result = std::int64_t{-1234};
  const struct {
    std::u16string format;
    // A reference to one of the two locals above, which outlive the array.
    const messages::DisplayArg& arg;
    const char* text;
  } cases[] = {{u"%.2f V", field, "5.00 V"},
               {u"%e", field, "5.000000e+00"},
               {u"%8.1f|", result, " -1234.0|"},
               {u"%g", result, "-1234"},
               {u"%#.3g", field, "5.00"}};
  // {&c.arg, 1} passes exactly one argument. The result is converted to UTF-8 to compare with
  // text, and the format names the failing case.
  for (const auto& c : cases)
    EXPECT_EQ(link::utf16_to_utf8(messages::FormatDisplay(c.format, {&c.arg, 1})), c.text)
        << link::utf16_to_utf8(c.format);
}

}  // namespace
}  // namespace merovan::testing
