// Field text and values of single records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "merovan/link/wide_format.h"
#include "merovan/messages/display_format.h"
#include "merovan/messages/expression.h"
#include "merovan/messages/field_alloc.h"
#include "message_test_util.h"

namespace merovan::testing {
namespace {

// Builds a value-initialised record named "F". The format text is copied without its terminator,
// and the zeroed record ends it.
PARSEDFIELD Field(DWORD kind, DWORD size, DWORD value = 0, const char16_t* text = u"") {
  PARSEDFIELD f{};
  std::memcpy(f.name, u"F", 2);
  f.kind = kind;
  f.size = size;
  f.value.dwValue = value;
  std::memcpy(f.text, text, std::char_traits<char16_t>::length(text) * 2);
  return f;
}

// The size is the vector's length. pbData and data both point into the caller's vector, which must
// outlive the record.
PARSEDFIELD Bytes(DWORD kind, std::vector<BYTE>& bytes, const char16_t* text = u"") {
  PARSEDFIELD f = Field(kind, static_cast<DWORD>(bytes.size()), 0, text);
  f.value.pbData = bytes.data();
  f.data = bytes.data();
  return f;
}

// Without text, numbers print as 0x and two hex digits per byte of size. A text acts as the
// display format; an enumeration shows its value and then its text in parentheses; a boolean's
// text is split at the comma. Strings stop at a zero, and bytes that are not shown as they are
// print as a backslash and two hex digits.
TEST(FieldTextTest, RenderingRules) {
  std::vector<BYTE> str = {'a', 'b', 0, 'c'}, dump = {0x41, 0x00, 0x20, 0x7E},
                    bcd = {0x12, 0x3A}, mac = {0, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
                    date = {'J', 0xE9, 'n'}, escape = {'x', '\r'};
  PARSEDFIELD ip = Field(FIELD_IPADDRESS, 4);
  // Puts the bytes 10, 0, 0, 1 into dwValue in memory order, the order the address is printed in.
  std::memcpy(&ip.value.dwValue, "\x0A\x00\x00\x01", 4);
  struct Case { PARSEDFIELD field; const char* text; };
  const std::vector<Case> cases = {
      {Field(FIELD_U8, 1, 5), "0x05"},
      {Field(FIELD_U8, 1, 5, u"%d"), "5"},
      {Field(FIELD_S16, 2, 0xFFFE, u"%hd"), "-2"},
      {Field(FIELD_U16, 2, 0xBEEF), "0xBEEF"},
      {Field(FIELD_U32, 4, 0x10), "0x00000010"},
      {Field(FIELD_U32, 4, 7, u"%s and %d"), "7 and "},  // a text conversion gets the number
      {Field(FIELD_ENUM, 2, 0x0102, u"Mode"), "0x102 (Mode)"},
      {Field(FIELD_ENUM, 1, 3), "0x03"},
      {Bytes(FIELD_STRING, str), "\"ab\""},
      {Bytes(FIELD_STRING, escape), "\"x\\0D\""},
      {Bytes(FIELD_DUMP, dump), "A\\00 \\7E"},
      {Bytes(FIELD_BCD, bcd), "\"123A\""},
      {Bytes(FIELD_BCD, bcd, u"N-YyY"), "\"-23A\""},
      {Bytes(FIELD_BCD, bcd, u"YYYYYY"), "\"123A\""},  // no digits past the bytes
      {Bytes(FIELD_MACADDRESS, mac), "00:1A:2B:3C:4D:5E"},
      {Bytes(FIELD_DATE, date), "J\u00E9n"},
      {Field(FIELD_BOOLEAN, 1, 1, u"On,Off"), "On"},
      {Field(FIELD_BOOLEAN, 1, 0, u"On,Off"), "Off"},
      {Field(FIELD_BOOLEAN, 1, 2), "True"},
      {Field(FIELD_BOOLEAN, 1, 0), "False"},
      {Field(FIELD_PADDING, 3), ""},
      {Field(FIELD_DERIVED, 0, 0, u"3-4"), "3-4"},
      {ip, "10.0.0.1"},
  };
  for (Case c : cases) EXPECT_EQ(Text(&c.field), c.text) << c.text;

  // Kinds with no text form give E_FAIL.
  for (DWORD kind : {FIELD_U64, FIELD_S64, FIELD_FLOAT, FIELD_BITFIELD, FIELD_VARIABLELIST,
                     FIELD_UNION, FIELD_UNKNOWN}) {
    PARSEDFIELD f = Field(kind, 4);
    char16_t out[8];
    // sizeof(out) is a count of bytes: 16, for 7 units and a terminator.
    EXPECT_EQ(GetFieldText(&f, out, sizeof(out)), E_FAIL) << kind;
  }
  char16_t out[8];
  PARSEDFIELD u8 = Field(FIELD_U8, 1, 0xAB);
  EXPECT_EQ(GetFieldText(nullptr, out, sizeof(out)), E_INVALIDARG);
  // The size is in bytes. Zero is E_INVALIDARG, while 6 bytes still gives S_OK with the text cut
  // to "0x".
  EXPECT_EQ(GetFieldText(&u8, out, 0), E_INVALIDARG);
  EXPECT_EQ(GetFieldText(&u8, out, 6), S_OK);  // 6 bytes: 2 units and the terminator
  EXPECT_EQ(Utf8(out), "0x");
}

// A list record over the given members (names and kinds), released with it.
struct List {
  // Holds a list record from NewField. Add appends members of size 1 with this list as parent, and
  // the first becomes value.pChildren.
  explicit List(const char16_t* name) : list(messages::NewField()) {
    std::memcpy(list->name, name, std::char_traits<char16_t>::length(name) * 2);
    list->kind = FIELD_FIELDLIST;
  }
  // Frees from the list record.
  ~List() { FreeFieldList(list); }
  PARSEDFIELD* Add(const char16_t* name, DWORD kind, DWORD value = 0) {
    PARSEDFIELD* f = messages::NewField();
    std::memcpy(f->name, name, std::char_traits<char16_t>::length(name) * 2);
    f->kind = kind;
    f->size = 1;
    f->value.dwValue = value;
    f->parent = list;
    f->prev = last;
    (last != nullptr ? last->next : list->value.pChildren) = f;
    last = f;
    return f;
  }
  PARSEDFIELD* list;
  PARSEDFIELD* last = nullptr;
};

// The expected summary drops the hidden and padding members, shows the enumeration without its
// text, and names array elements by index alone, so V[2] appears as V={[0]=… [1]=…}.
TEST(FieldTextTest, FieldListSummaries) {
  List flags(u"Flags");
  flags.Add(u"A", FIELD_U8, 1);
  // Copies "Run" with its terminator: 8 bytes, 4 units.
  std::memcpy(flags.Add(u"Mode", FIELD_ENUM, 2)->text, u"Run", 8);  // shown bare
  flags.Add(u"Hidden", FIELD_U8)->hidden = 1;
  PARSEDFIELD* v = flags.Add(u"V[2]", FIELD_FIELDLIST);
  List elements(u"unused");
  for (const char16_t* n : {u"V[0]", u"V[1]"}) elements.Add(n, FIELD_U8, 9);
  // std::exchange hands the elements to v and leaves the elements list with no children, so it no
  // longer links them.
  v->value.pChildren = std::exchange(elements.list->value.pChildren, nullptr);
  flags.Add(u"Pad", FIELD_PADDING);
  EXPECT_EQ(Text(flags.list), "{A=0x01 Mode=0x02 V={[0]=0x09 [1]=0x09} }");

  // An expanded list gives empty text, as does the list of 17 members below. An element with no
  // text shows as #ERROR inside its array's summary.
  flags.list->expanded = 1;
  EXPECT_EQ(Text(flags.list), "");
  List many(u"Many");
  for (int i = 0; i < 17; ++i) many.Add(u"M", FIELD_U8);
  EXPECT_EQ(Text(many.list), "");
  List arr(u"W[2]");
  arr.Add(u"W[0]", FIELD_U8, 1);
  arr.Add(u"W[1]", FIELD_U64);
  EXPECT_EQ(Text(arr.list), "{[0]=0x01 [1]=#ERROR}");
}

// size goes in as the room in bytes and comes back as the value's size. The address bytes 10, 0,
// 0, 1 read as the number 0x0A000001.
TEST(FieldValueTest, ValuesByKind) {
  PARSEDFIELD ip = Field(FIELD_IPADDRESS, 4);
  std::memcpy(&ip.value.dwValue, "\x0A\x00\x00\x01", 4);
  std::uint32_t number = 0;
  int size = 4;
  ASSERT_EQ(GetFieldValue(&ip, &number, &size), S_OK);
  EXPECT_EQ(number, 0x0A000001u);
  EXPECT_EQ(size, 4);

  PARSEDFIELD u16 = Field(FIELD_U16, 2, 0x1234);
  std::uint64_t wide = ~0ull;
  size = 8;
  ASSERT_EQ(GetFieldValue(&u16, &wide, &size), S_OK);
  // The 8-byte result, all ones before the call, comes back zeroed except the low 16 bits, with
  // size 2.
  EXPECT_EQ(wide, 0x1234u);  // zeroed, then the low 16 bits
  EXPECT_EQ(size, 2);

  std::vector<BYTE> text = {'h', 'i', '!'};
  PARSEDFIELD s = Bytes(FIELD_STRING, text);
  char small[2] = {'x', 'y'};
  size = 2;
  // Too little room gives E_OUTOFMEMORY and leaves the buffer untouched.
  EXPECT_EQ(GetFieldValue(&s, small, &size), E_OUTOFMEMORY);
  EXPECT_EQ(small[0], 'x');
  char big[3];
  size = 3;
  ASSERT_EQ(GetFieldValue(&s, big, &size), S_OK);
  EXPECT_EQ(std::string(big, 3), "hi!");

  PARSEDFIELD e = Field(FIELD_ENUM, 2, 0x0102);
  std::uint32_t ev = ~0u;
  size = 4;
  ASSERT_EQ(GetFieldValue(&e, &ev, &size), S_OK);
  EXPECT_EQ(ev, 0x0102u);

  PARSEDFIELD none = Field(FIELD_FLOAT, 0);
  size = 4;
  // A field of size 0 gives S_FALSE before its kind is refused; the float of size 4 gives
  // E_NOTIMPL.
  EXPECT_EQ(GetFieldValue(&none, &ev, &size), S_FALSE);
  PARSEDFIELD f = Field(FIELD_FLOAT, 4);
  EXPECT_EQ(GetFieldValue(&f, &ev, &size), E_NOTIMPL);
}

TEST(FieldTextTest, TextByNameWithoutQuotesFillsTheBuffer) {
  std::vector<BYTE> bytes = {'a', 'b', 'c', 'd', 'e', 'f'};
  PARSEDFIELD* s = messages::NewField();
  std::memcpy(s->name, u"S", 2);
  s->kind = FIELD_STRING;
  s->size = 6;
  s->value.pbData = bytes.data();
  PARSEDMESSAGE msg{};
  msg.fields = s;
  // 7 units hold the opening quote, four characters, the closing quote and the terminator, so the
  // quoted text keeps only "abcd". With options set to 1 there are no quotes, and all six
  // characters fit.
  char16_t out[7];  // room for the six characters, not for the quotes
  EXPECT_EQ(GetFieldTextByName(&msg, u"S", out, sizeof(out)), S_OK);
  EXPECT_EQ(Utf8(out), "\"abcd\"");  // the closing quote always fits
  msg.options = 1;
  EXPECT_EQ(GetFieldTextByName(&msg, u"S", out, sizeof(out)), S_OK);
  EXPECT_EQ(Utf8(out), "abcdef");
  // A name with no field gives E_FAIL, both for text and for the value.
  EXPECT_EQ(GetFieldTextByName(&msg, u"T", out, sizeof(out)), E_FAIL);
  std::uint8_t value[6];
  EXPECT_EQ(GetMessageFieldValue(&msg, u"S", value, 6), S_OK);
  EXPECT_EQ(GetMessageFieldValue(&msg, u"T", value, 6), E_FAIL);
  FreeFieldList(s);
}

}  // namespace
}  // namespace merovan::testing

namespace merovan::testing {
namespace {

// A process whose character classes follow a single-byte locale, in which 0xE9 is a letter and
// 0xA0 a space; the engine still classifies as ASCII.
class SingleByteLocaleTest : public ::testing::Test {
 protected:
  // Writes a locale source whose letters include U+00C0 to U+00FF and whose spaces include U+00A0,
  // compiles it with localedef into a directory named by the process id, and loads it through
  // LOCPATH.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("schema-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "source") << "LC_CTYPE\n"
                                      "alpha <U0041>..<U005A>;<U0061>..<U007A>;<U00C0>..<U00FF>\n"
                                      "digit <U0030>..<U0039>\n"
                                      "space <U0020>;<U0009>;<U000A>;<U000B>;<U000C>;<U000D>;"
                                      "<U00A0>\n"
                                      "END LC_CTYPE\n";
    const std::string locale = (dir_ / "latin1").string();
    const std::string command = "localedef -c -i " + (dir_ / "source").string() +
                                " -f ISO-8859-1 " + locale + " >/dev/null 2>&1";
    (void)std::system(command.c_str());
    ::setenv("LOCPATH", dir_.c_str(), 1);
    const char* set = std::setlocale(LC_CTYPE, "latin1");
    ::unsetenv("LOCPATH");
    // If the locale cannot be loaded, the test is skipped rather than failed.
    if (set == nullptr) {
      GTEST_SKIP() << "localedef cannot build a single-byte locale on this machine";
    }
    // Confirms that the locale took effect, since isalnum accepts 0xE9 only under it.
    ASSERT_NE(std::isalnum(0xE9), 0);  // the locale is in force
  }
  void TearDown() override {
    // Restores the C classes before the directory goes, so later tests are unaffected.
    std::setlocale(LC_CTYPE, "C");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(SingleByteLocaleTest, BytesAndExpressionsAreClassifiedAsAscii) {
  std::vector<BYTE> dump = {0xE9, 'A', 0xA0, '1'};
  PARSEDFIELD f = Bytes(FIELD_DUMP, dump);
  // 0xE9 and 0xA0 print as escapes, although the locale calls them a letter and a space.
  EXPECT_EQ(Text(&f), "\\E9A\\A01");
  PARSEDFIELD* start = messages::NewField();
  EXPECT_EQ(messages::EvaluateExpression(start, "1 + 2").number, 3);
  EXPECT_FALSE(messages::EvaluateExpression(start, "1\xA0+ 2").ok);  // 0xA0 is no blank
  EXPECT_FALSE(messages::EvaluateExpression(start, "\xE9").ok);      // nor a letter
  FreeFieldList(start);
}

}  // namespace
}  // namespace merovan::testing

namespace merovan::testing {
namespace {

// Display conversions written without the formatter give what the formatter gives.
TEST(FieldTextTest, PlainConversionsMatchTheFormatter) {
  const std::u16string formats[] = {u"%d", u"%i", u"%u", u"%x", u"%X", u"%hd", u"%hhd", u"%hu", u"%hhx"};
  std::vector<std::uint32_t> values = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF,
                                       0x80000000, 0xFFFFFFFF};
  // Besides the boundary values, i * 2654435761 wrapping at 2^32 spreads 200 more values across
  // the 32-bit range.
  for (std::uint32_t i = 0; i < 200; ++i) values.push_back(i * 2654435761u);
  for (const std::u16string& format : formats) {
    for (std::uint32_t v : values) {
      const messages::DisplayArg number = v;
      EXPECT_EQ(messages::FormatDisplay(format, {&number, 1}), link::format_wide_string(format.c_str(), v))
          << Utf8(format.c_str()) << " " << v;
      // Three times the signed value can pass 32 bits. The format cut to its first and last
      // characters, "%hd" becoming "%d", must render it as the "%lld" form does.
      const std::int64_t wide = static_cast<std::int32_t>(v) * std::int64_t{3};
      const messages::DisplayArg result = wide;
      const std::u16string longFormat = u"%ll" + format.substr(format.size() - 1);
      EXPECT_EQ(messages::FormatDisplay(format.substr(0, 1) + format.substr(format.size() - 1), {&result, 1}),
                link::format_wide_string(longFormat.c_str(), static_cast<long long>(wide)));
    }
  }
}

}  // namespace
}  // namespace merovan::testing
