// Shapes of messages that once came back different from their tree or their instance text: a
// frame goes through ParseMessage and ConvertMessage (tree to frame), and through ConvertMessage
// to its instance text and back; each way gives the same bytes, or the conversion fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merovan/errors.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_compose.h"
#include "merovan/message_convert.h"
#include "merovan/message_instance.h"
#include "message_test_util.h"

namespace merovan::testing {
namespace {

// The class every Shape_ message names in its header; the suite registers kShapes under it.
constexpr BYTE kClass = 0x5A;

// 60 characters, longer than the 47 the round-trip case names.
const std::string kLongName(60, 'L');

// Each Shape_ message holds one layout: fixed lists whose string takes the remaining bytes, two
// lists with a Count of the same name, arrays made by a size that is a multiple of the format's
// width, bitfield members wider than their format, a long field name, a truncated address, a
// 6-byte enumeration, and defaults for arrays and union selectors.
const std::string kShapes = R"(<messages>
  <enum name="Wide"><entry value="0x01020304" name="Some"/></enum>
  <message name="Header">
    <field name="Bytes" size="8" format="dump"/>
    <field name="Code" size="1" format="u8"/>
    <field name="Class" size="1" format="u8"/>
  </message>
  <message name="Shape_TrailingText"><header><class>0x5A</class><code>0x01</code></header>
    <field name="Rec" size="8" format="fieldlist">
      <field name="Id" size="1" format="u8"/>
      <field name="Name" format="string"/>
    </field>
    <field name="Tail" size="1" format="u8"/>
  </message>
  <message name="Shape_TwoCounts"><header><class>0x5A</class><code>0x02</code></header>
    <field name="First" format="fieldlist">
      <field name="Count" size="1" format="u8"/>
      <field name="Items" format="variablelist:Count"><field name="V" size="1" format="u8"/></field>
    </field>
    <field name="Second" format="fieldlist">
      <field name="Count" size="1" format="u8"/>
      <field name="Items" format="variablelist:Count"><field name="V" size="1" format="u8"/></field>
    </field>
    <field name="Rest" format="dump"/>
  </message>
  <message name="Shape_Arrays"><header><class>0x5A</class><code>0x03</code></header>
    <field name="D" size="4" format="dump:2"/>
    <field name="I" size="8" format="ipaddress"/>
    <field name="M" size="12" format="macaddress"/>
  </message>
  <message name="Shape_WideMembers"><header><class>0x5A</class><code>0x04</code></header>
    <field name="Bits" size="2" format="bitfield">
      <field name="Nine" size="9" format="u8"/>
      <field name="Seven" size="7" format="u8"/>
    </field>
    <field name="More" size="3" format="bitfield">
      <field name="Twenty" size="20" format="u16"/>
      <field name="Four" size="4" format="u8"/>
    </field>
  </message>
  <message name="Shape_LongName"><header><class>0x5A</class><code>0x05</code></header>
    <field name=")" + kLongName + R"(" size="1" format="u8"/>
    <field name="Short" size="1" format="u8"/>
  </message>
  <message name="Shape_Address"><header><class>0x5A</class><code>0x06</code></header>
    <field name="P" size="1" format="u8"/>
    <field name="Addr" size="4" format="ipaddress"/>
  </message>
  <message name="Shape_WideNumbers"><header><class>0x5A</class><code>0x07</code></header>
    <field name="E" size="6" format="enum:Wide"/>
    <field name="B" size="2" format="boolean"/>
  </message>
  <message name="Shape_Defaults"><header><class>0x5A</class><code>0x08</code></header>
    <field name="Signed" size="6" format="s16" default="-5"/>
    <field name="Pairs" size="6" format="fieldlist">
      <field name="One" size="1" format="u8" default="1"/>
      <field name="Two" size="2" format="u16" default="0x0203"/>
    </field>
    <field name="Addresses" size="8" format="ipaddress" default="10.0.0.9"/>
    <field name="Chunks" size="4" format="dump:2" default="ab"/>
    <field name="Odd" size="3" format="u16" default="7"/>
  </message>
  <message name="Shape_DefaultSelector"><header><class>0x5A</class><code>0x09</code></header>
    <field name="Sel" size="1" format="u8" default="2"/>
    <field name="U" format="union:Sel">
      <entry value="0x01"><field name="One" size="1" format="u8" default="0x11"/></entry>
      <entry value="0x02"><field name="Two" size="2" format="u16" default="0x2222"/></entry>
    </field>
  </message>
</messages>)";

class ShapeRoundTripTest : public ::testing::Test {
 protected:
  // The schema is registered once for every test of the suite.
  static void SetUpTestSuite() { RegisterSchema(kClass, kShapes); }
};

// The length comes from the frame itself via limp_len, so the whole header and payload are copied.
std::vector<BYTE> Bytes(const limp_msg* frame) {
  const auto* bytes = reinterpret_cast<const BYTE*>(frame);
  return {bytes, bytes + limp_len(frame)};
}

// A bare frame is wrapped in an otherwise empty PARSEDMESSAGE so DestroyMessage frees it as it
// frees parsed messages.
void Release(limp_msg* frame) {
  PARSEDMESSAGE owner{};
  owner.frame = frame;
  DestroyMessage(&owner);
}

// Frame to tree to frame; *hr receives the first failure.
std::vector<BYTE> ThroughTree(const std::vector<BYTE>& frame, HRESULT* hr) {
  // Zero-initialized so fields holds a defined value for FreeFieldList even when the first
  // conversion fails.
  PARSEDMESSAGE msg{};
  *hr = ConvertMessage(reinterpret_cast<const limp_msg*>(frame.data()), &msg);
  limp_msg* back = nullptr;
  // The second conversion runs only after the first succeeded, which keeps the first failure in
  // *hr.
  if (SUCCEEDED(*hr)) *hr = ConvertMessage(&msg, &back);
  // The field list is freed on both paths, before the early return on failure.
  FreeFieldList(msg.fields);
  if (FAILED(*hr)) return {};
  std::vector<BYTE> bytes = Bytes(back);
  Release(back);
  return bytes;
}

// Frame to instance text to frame; *hr receives the first failure.
std::vector<BYTE> ThroughText(const std::vector<BYTE>& frame, HRESULT* hr, std::string* text) {
  BSTR instance = nullptr;
  *hr = ConvertMessage(reinterpret_cast<const limp_msg*>(frame.data()), &instance);
  if (FAILED(*hr)) return {};
  *text = Utf8(instance);
  limp_msg* back = nullptr;
  *hr = ConvertMessage(static_cast<const char16_t*>(instance), &back);
  // Freed only after the second conversion, which reads the instance text.
  SysFreeString(instance);
  if (FAILED(*hr)) return {};
  std::vector<BYTE> bytes = Bytes(back);
  Release(back);
  return bytes;
}

TEST_F(ShapeRoundTripTest, FramesComeBackFromTheirTreeAndTheirText) {
  struct Case {
    const char* what;
    BYTE code;
    std::vector<BYTE> payload;
    bool textComesBack;  // false: the text conversion must fail instead
  };
  // Worked cases: in code 1, Rec's 8 bytes are Id 0x07 and Name "abc" padded with five zeros, then
  // Tail 0x99; in code 2, First has Count 2 (0x11 0x12), Second has Count 3 (0x21 to 0x23), and
  // Rest takes 01 02 AA BB; in code 3, sizes 4, 8 and 12 give two elements each; in code 6, the
  // address after P has three of its four bytes.
  const std::vector<Case> cases = {
      {"a fixed list whose last member takes the rest", 1, {0x07, 'a', 'b', 'c', 0, 0, 0, 0, 0x99}, true},
      {"two records that each hold a Count", 2,
       {0x02, 0x11, 0x12, 0x03, 0x21, 0x22, 0x23, 0x01, 0x02, 0xAA, 0xBB}, true},
      {"arrays of dumps, addresses and MAC addresses", 3,
       {'a', 'b', 'c', 'd', 10, 0, 0, 1, 192, 168, 1, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true},
      {"number members wider than their format", 4, {0xB5, 0xD5, 0xAB, 0xCD, 0xE5}, true},
      {"a field name longer than 47 characters", 5, {0x11, 0x22}, true},
      {"an IP address cut by the frame's end", 6, {0x55, 0x0A, 0x0B, 0x0C}, false},
      {"an enumeration of 6 bytes and a boolean of 2", 7, {1, 2, 3, 4, 0, 0, 0x01, 0x00}, true},
      {"bytes of a wide enumeration that its value does not hold", 7, {1, 2, 3, 4, 5, 6, 0, 1}, false},
  };
  // Every frame must come back byte for byte from its tree; from its text it must either come back
  // or fail.
  for (const Case& c : cases) {
    const std::vector<BYTE> frame = Frame(kClass, c.code, c.payload);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(ThroughTree(frame, &hr), frame) << c.what;
    EXPECT_EQ(hr, S_OK) << c.what;
    std::string text;
    const std::vector<BYTE> back = ThroughText(frame, &hr, &text);
    if (c.textComesBack) {
      EXPECT_EQ(hr, S_OK) << c.what << "\n" << text;
      EXPECT_EQ(back, frame) << c.what << "\n" << text;
    } else {
      EXPECT_TRUE(FAILED(hr)) << c.what << "\n" << text;
    }
  }
}

// The payload of the frame an instance text converts to; *hr receives the result.
std::vector<BYTE> PayloadOf(const std::u16string& text, HRESULT* hr) {
  limp_msg* frame = nullptr;
  *hr = ConvertMessage(text.c_str(), &frame);
  if (FAILED(*hr)) return {};
  std::vector<BYTE> bytes = Bytes(frame);
  Release(frame);
  // The first 12 bytes precede the payload and are dropped, so callers compare only the payload.
  return {bytes.begin() + 12, bytes.end()};
}

TEST_F(ShapeRoundTripTest, NewMessagesKeepTheDefaultsOfTheirArrays) {
  // Arrays of signed numbers, of field lists, of addresses and of dump elements, and an array
  // whose size holds one element and a byte: each element of the new message has the default.
  BSTR text = nullptr;
  // The new message's instance text holds the default of every field.
  ASSERT_EQ(CreateMerovanMessage(nullptr, u"Shape_Defaults", &text), S_OK);
  HRESULT hr = E_FAIL;
  const std::vector<BYTE> payload = PayloadOf(text, &hr);
  SysFreeString(text);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(payload, (std::vector<BYTE>{0xFF, 0xFB, 0xFF, 0xFB, 0xFF, 0xFB,  // -5 three times
                                        1, 2, 3, 1, 2, 3,                    // two lists
                                        10, 0, 0, 9, 10, 0, 0, 9,            // two addresses
                                        'a', 'b', 'a', 'b',                  // two dump elements
                                        0, 7, 0}));
}

TEST_F(ShapeRoundTripTest, ASelectorWithoutElementTakesItsDefault) {
  HRESULT hr = E_FAIL;
  // The text has no Sel element, so Sel takes its default 2, which picks entry 0x02, whose Two
  // default 0x2222 follows it: 02 22 22.
  const std::vector<BYTE> payload = PayloadOf(
      Wide("<message name=\"Shape_DefaultSelector\"><Header><Class value=\"0x5A\"/>"
           "<Code value=\"9\"/></Header><U switch=\"Sel\"/></message>"),
      &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(payload, (std::vector<BYTE>{0x02, 0x22, 0x22}));
}

TEST_F(ShapeRoundTripTest, TextsThatHoldNoUtf16AreNoInstances) {
  // A lone surrogate in the message name is not dropped to leave another name.
  std::u16string text = u"<message name=\"Shape_\xD800WideNumbers\"/>";
  PARSEDMESSAGE msg{};
  // Conversion fails with E_FAIL and leaves no field list behind.
  EXPECT_EQ(CreateMerovanBinaryMessage(text.c_str(), &msg), E_FAIL);
  EXPECT_EQ(msg.fields, nullptr);
  // A lone low surrogate inside a field value fails the same way.
  text = u"<message name=\"Shape_WideNumbers\"><E value=\"1\xDC00\"/></message>";
  EXPECT_EQ(CreateMerovanBinaryMessage(text.c_str(), &msg), E_FAIL);
}

TEST_F(ShapeRoundTripTest, MembersHoldTheirBits) {
  // Bits are read from the most significant bit down: 0xB5D5 splits into 9 bits 0x16B and 7 bits
  // 0x55, and 0xABCDE5 into 20 bits 0xABCDE and 4 bits 0x5.
  Parsed p(Frame(kClass, 4, {0xB5, 0xD5, 0xAB, 0xCD, 0xE5}));
  EXPECT_EQ(p.Value("Nine"), 0x16Bu);
  EXPECT_EQ(p.Value("Seven"), 0x55u);
  EXPECT_EQ(p.Value("Twenty"), 0xABCDEu);
  EXPECT_EQ(p.Value("Four"), 0x5u);
}

}  // namespace
}  // namespace merovan::testing
