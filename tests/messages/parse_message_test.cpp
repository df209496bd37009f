// Decoding frames: the built-in schema end to end, the edge cases of the field walk, and
// frames shorter than their schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "merovan/messages/element_parser.h"
#include "merovan/messages/field_alloc.h"
#include "message_test_util.h"
#include "tests/fixtures/device_status_frame.h"

namespace merovan::testing {
namespace {

class ParseMessageTest : public ::testing::Test {
 protected:
  // ASSERT stops the test when the parser cannot be initialised, before any frame is parsed.
  void SetUp() override { ASSERT_EQ(InitMessageParser(), S_OK); }
};

std::vector<BYTE> DeviceStatusPayload() { return fixtures::DeviceStatusPayload(); }

TEST_F(ParseMessageTest, HeaderCodeIsChosenByTheClassThatFollowsIt) {
  // Class 0 with code 8 selects Version_Query; the payload is empty, so only the header and
  // User_Defined are present.
  Parsed m(Frame(0x00, 0x08, {}));
  ASSERT_EQ(m.hr, S_OK);
  EXPECT_EQ(Utf8(m.msg.name), "Version_Query");
  EXPECT_EQ(Parsed::Names(m.msg.fields), "Header,User_Defined");
  PARSEDFIELD* header = m.msg.fields;
  EXPECT_EQ(header->kind, FIELD_FIELDLIST);
  // Header covers frame bytes 0 to 9; User_Defined, at bytes 10 and 11, is a separate top-level
  // field.
  EXPECT_EQ(header->size, 10u);
  EXPECT_EQ(Parsed::Names(header->value.pChildren),
            "Start,Zero,Route,Sequence,Length,End,Checksum,Code,Class");
  // Code's name depends on the class: 0x08 is Version_Query under class 0x00.
  EXPECT_EQ(m.Text("Code"), "0x08 (Version_Query)");
  EXPECT_EQ(m.Text("Class"), "0x00 (Control)");
  EXPECT_EQ(m.Text("Start"), "!");
  // Frame writes the payload length plus 4, which is 0 + 4 here.
  EXPECT_EQ(m.Text("Length"), "4");
  EXPECT_EQ(m.Text("User_Defined"), "0x1234");
  // Zero stays in the list but is marked hidden.
  EXPECT_EQ(m.Field("Zero")->hidden, 1u);
  // The offset is counted from the first top-level field: Class is byte 9, as Frame writes it.
  EXPECT_EQ(GetFieldOffset(m.msg.fields, m.Field("Class")), 9u);
  // Code sits one level below the top-level chain, inside Header.
  EXPECT_EQ(GetFieldDepth(m.msg.fields, m.Field("Code")), 1);

  // Under class 0x02 the same code table gives 0x04 the name Download_Status.
  Parsed download(Frame(0x02, 0x04, {0x02, 0x01}));
  EXPECT_EQ(download.Text("Code"), "0x04 (Download_Status)");
  EXPECT_EQ(download.Text("Failed"), "Failed");
  Parsed other(Frame(0x05, 0x01, DeviceStatusPayload()));
  // Class 5 has no name for code 1, so only the hex number is shown.
  EXPECT_EQ(other.Text("Code"), "0x01");  // the default case
}

TEST_F(ParseMessageTest, EveryFormatParsesAndRenders) {
  Parsed m(Frame(0x05, 0x01, DeviceStatusPayload()));
  ASSERT_EQ(m.hr, S_OK);
  EXPECT_EQ(Utf8(m.msg.name), "Device_Status");
  // Every format in the fixture is listed with its expected text; "<failed>" is what Text returns
  // when GetFieldText fails.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Status_Flags", "{Mode=0x01 Error=Yes Level=42}"},
      {"Mode", "0x01 (Running)"},
      {"Uptime", "256 s"},
      {"Temperature", "-2 C"},
      {"Offset", "-5"},
      {"Counter", "<failed>"},
      {"Delta", "<failed>"},
      {"Build_Date", "Dec 14 2026"},
      {"Serial", "\"SN-0042\""},
      {"Part_Number", "\"1234-5678\""},
      {"Gain", "<failed>"},
      {"Link", "0x01 (Up)"},
      {"Address", "192.168.40.1"},
      {"Address6", "fe80::1"},
      {"Mac", "00:1A:2B:3C:4D:5E"},
      {"Samples[3]", "{[0]=1 [1]=2 [2]=3}"},
      {"Channels[2]", "{[0]={Channel_Id=0x01 Channel_Level=10} [1]={Channel_Id=0x02 Channel_Level=20}}"},
      {"Value", "7"},
      {"Power", "On"},
      {"Location", "{Row=3 Column=4}"},
      {"Pad", ""},
      {"Summary", "2 channels, level 43"},
      {"Trailer[2]", "{[0]=ABCD [1]=\\00\\01\\02\\03}"},
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(m.Text(name), text) << name;
  // No record named Payload remains, because the union's record is replaced by the fields of its
  // chosen case.
  EXPECT_EQ(m.Field("Payload"), nullptr);  // the union leaves only its case
  // Summary shows text, but its number is 2.
  EXPECT_EQ(m.Field("Summary")->value.dwValue, 2u);
  // Sizes add up to the frame: every byte is accounted for in order.
  DWORD total = 0;
  // Only the top-level sizes are added up; nested sizes are already part of their parents' sizes.
  for (PARSEDFIELD* f = m.msg.fields; f != nullptr; f = f->next) total += f->size;
  EXPECT_EQ(total, 12 + DeviceStatusPayload().size());
  // Offset 14 is the third payload byte, after the 12 bytes of Header and User_Defined.
  EXPECT_EQ(GetFieldOffset(m.msg.fields, m.Field("Uptime")), 14u);
  // Looking up a field by offset is the reverse of GetFieldOffset for Uptime.
  EXPECT_EQ(GetFieldByOffset(m.msg.fields, 14), m.Field("Uptime"));
}

TEST_F(ParseMessageTest, FramesWithoutAMessageKeepTheirPayloadAsData) {
  // Code 0x7F has no message, so the frame is named Unknown and still parses with S_OK.
  Parsed empty(Frame(0x00, 0x7F, {}));
  EXPECT_EQ(empty.hr, S_OK);
  EXPECT_EQ(Utf8(empty.msg.name), "Unknown");
  EXPECT_EQ(Parsed::Names(empty.msg.fields), "Header,User_Defined");
  Parsed data(Frame(0x00, 0x7F, {1, 2, 3, 4, 5, 6, 7, 8}));
  // Payload bytes that no message describes are kept as one Data field covering all 8 bytes.
  EXPECT_EQ(Parsed::Names(data.msg.fields), "Header,User_Defined,Data");
  EXPECT_EQ(data.Field("Data")->size, 8u);
}

TEST_F(ParseMessageTest, RawBlockIsOneDump) {
  const std::vector<BYTE> block = {0x00, 0x03, 'a', 'b', 'c'};
  // With the raw-block frame kind the bytes are not read as a frame with a header.
  Parsed m(block, kFrameKindRawBlock);
  EXPECT_EQ(m.hr, S_OK);
  EXPECT_EQ(Utf8(m.msg.name), "Trash");
  // Data shows the block's last three bytes as text.
  EXPECT_EQ(m.Text("Data"), "abc");
}

TEST_F(ParseMessageTest, ArgumentAndSchemaFailures) {
  PARSEDMESSAGE msg{};
  // A null frame is rejected with E_INVALIDARG.
  EXPECT_EQ(ParseMessage(nullptr, &msg), E_INVALIDARG);
  Parsed m(Frame(0xEE, 0x01, {1}));  // no document and no schema file for the class
  EXPECT_EQ(m.hr, E_FAIL);
  // A failed parse leaves no field chain to free.
  EXPECT_EQ(m.msg.fields, nullptr);
}

// Edge cases of the field walk, each on a schema of its own protocol id.
constexpr const char* kEdgeSchema = R"(<messages>
  <message name="Header">
    <field name="Bytes" size="8" format="dump"/>
    <field name="Code" size="1" format="u8"/>
    <field name="Class" size="1" format="u8"/>
  </message>
  <message name="Arrays"><header><class>0x40</class><code>0x01</code></header>
    <field name="X" size="3" format="u8"/>
    <field name="W" format="u16"/>
  </message>
  <message name="Bits"><header><class>0x40</class><code>0x02</code></header>
    <field name="B" size="2" format="bitfield">
      <field name="a" size="4" format="u8"/><field name="b" size="4" format="u8"/>
      <field name="c" size="8" format="u8"/>
    </field>
  </message>
  <message name="Enums"><header><class>0x40</class><code>0x03</code></header>
    <field name="E" size="1" format="enum:Letters"/>
    <field name="F" size="1" format="enum:Letters"/>
    <field name="G" size="1" format="enum:Missing">
      <entry value="0x01" name="One"/>
    </field>
    <field name="H" size="1" format="enum:Wide"/>
  </message>
  <enum name="Wide"><entry value="0x0005" name="Five"/><entry value="0x05" name="Short"/></enum>
  <enum name="Letters">
    <entry value="0x0A" name="Ten"/><entry value="0x0b" name="Eleven"/>
    <entry value="default" name="Other"/>
  </enum>
  <message name="Unions"><header><class>0x40</class><code>0x04</code></header>
    <field name="Sel" size="1" format="u8"/>
    <field name="U" size="2" format="union:Sel">
      <entry value="0x01"><field name="One" size="2" format="u16"/></entry>
      <entry value="0x02"><field name="TwoA" size="1" format="u8"/><field name="TwoB" size="1" format="u8"/></entry>
      <entry value="default"><field name="Other" size="2" format="u16"/></entry>
    </field>
    <field name="After" size="1" format="u8"/>
  </message>
  <message name="VarList"><header><class>0x40</class><code>0x05</code></header>
    <field name="N" size="1" format="u8"/>
    <field name="L" format="variablelist:N"><field name="V" size="1" format="u8"/></field>
    <field name="Next" size="1" format="u8"/>
  </message>
  <message name="Derived"><header><class>0x40</class><code>0x06</code></header>
    <field name="a" size="1" format="u8"/>
    <field name="b" size="1" format="u8"/>
    <field name="d" size="0" format="derived:%d-%d:a:b"/>
    <field name="s" size="4" format="string"/>
    <field name="t" size="0" format="derived:[%s] %d:s:a * 10"/>
  </message>
  <message name="Long"><header><class>0x40</class><code>0x07</code></header>
    <field name="A" size="2" format="u16"/>
    <field name="S" size="8" format="string"/>
    <field name="M" size="6" format="macaddress"/>
    <field name="Z" size="4" format="u32"/>
  </message>
  <message name="Nested"><header><class>0x40</class><code>0x08</code></header>
    <field name="Grp" format="fieldlist">
      <field name="W" size="2" format="u16"/><field name="V" size="1" format="u8"/>
    </field>
    <field name="After" size="1" format="u8"/>
  </message>
  <message name="InCase"><header><class>0x40</class><code>0x09</code></header>
    <field name="Sel" size="1" format="u8"/>
    <field name="U" size="3" format="union:Sel">
      <entry value="0x01"><field name="W" size="2" format="u16"/><field name="V" size="1" format="u8"/></entry>
    </field>
    <field name="After" size="1" format="u8"/>
  </message>
  <message name="Reserved"><header><class>0x40</class><code>0x0A</code></header>
    <field name="R" size="1" format="bitfield">
      <field name="r" size="4"/><field name="lo" size="4" format="u8"/>
    </field>
    <field name="Q" size="2" format="bitfield">
      <field name="hi" size="4" format="u8"/>
      <field name="u" size="4" format="union:hi"><entry value="0x0A"><field name="x" size="4" format="u8"/></entry></field>
      <field name="tail" size="8" format="u8"/>
    </field>
    <field name="After" size="1" format="u8"/>
  </message>
  <message name="WideBits"><header><class>0x40</class><code>0x0B</code></header>
    <field name="B" size="10" format="bitfield">
      <field name="a" size="8" format="u8"/><field name="b" size="32" format="u32"/>
      <field name="c" size="33" format="u32"/><field name="d" size="7" format="u8"/>
    </field>
    <field name="After" size="1" format="u8"/>
  </message>
  <message name="OddSize"><header><class>0x40</class><code>0x0C</code></header>
    <field name="A" size="1" format="u8"/>
    <field name="S" size="abc" format="dump"/>
  </message>
</messages>)";

// Every record whose bytes lie in the frame sits at the offset that the sizes before it give
// (bitfield members hold copies of their bits and are left out).
void ExpectOffsetsMatchFrame(Parsed& m, PARSEDFIELD* chain, const std::string& context) {
  const BYTE* begin = m.frame.data();
  for (PARSEDFIELD* f = chain; f != nullptr; f = f->next) {
    // The upper bound includes one past the end, so a zero-size record at the frame's end is still
    // checked.
    if (f->data >= begin && f->data <= begin + m.frame.size()) {
      EXPECT_EQ(GetFieldOffset(m.msg.fields, f), static_cast<DWORD>(f->data - begin))
          << context << ": " << Name(f);
      // No record may reach past the frame's last byte.
      EXPECT_LE(f->data + f->size, begin + m.frame.size()) << context << ": " << Name(f);
    }
    // The check recurses into lists, bitfields and arrays, keeping the same context in messages.
    if (f->kind == FIELD_FIELDLIST) ExpectOffsetsMatchFrame(m, f->value.pChildren, context);
  }
}

class FieldWalkTest : public ::testing::Test {
 protected:
  // Each test registers the edge schema under id 0x40, so Frame(0x40, code, ...) selects its
  // messages by code.
  void SetUp() override { RegisterSchema(0x40, kEdgeSchema); }
};

TEST_F(FieldWalkTest, ScalarsLongerThanTheirWidthBecomeArrays) {
  // X takes three bytes as three u8 elements, and W takes the six bytes left as three big-endian
  // u16 elements.
  Parsed m(Frame(0x40, 0x01, {1, 2, 3, 0, 4, 0, 5, 0, 6}));
  ASSERT_EQ(m.hr, S_OK);
  PARSEDFIELD* x = m.Field("X[3]");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(Parsed::Names(x->value.pChildren), "X[0],X[1],X[2]");
  EXPECT_EQ(m.Field("X[2]")->value.dwValue, 3u);
  // The last field without a size takes the 6 bytes left: three u16 elements.
  PARSEDFIELD* w = m.Field("W[3]");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size, 6u);
  EXPECT_EQ(Parsed::Names(w->value.pChildren), "W[0],W[1],W[2]");
  // W[1] is bytes 0x00,0x05, so its value is 5.
  EXPECT_EQ(m.Field("W[1]")->value.dwValue, 5u);
  // Offset 18 is the second byte of W[1], since W starts at 15 and W[0] covers 15 and 16. The
  // lookup returns the innermost record that covers the offset, not only one that starts there.
  EXPECT_EQ(GetFieldByOffset(m.msg.fields, 12 + 3 + 3), m.Field("W[1]"));
}

TEST_F(FieldWalkTest, BitfieldMembersTakeTheirBitsAndByteBoundaries) {
  // 0xAB splits into a = 0xA and b = 0xB; c takes all of 0xCD.
  Parsed m(Frame(0x40, 0x02, {0xAB, 0xCD}));
  PARSEDFIELD* b = m.Field("B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind, FIELD_FIELDLIST);
  struct Row { const char* name; DWORD value, size, offset; };
  // A member's size counts the bytes it completes: a ends in the middle of byte 0 and gets 0, b
  // finishes byte 0 and gets 1, and c fills byte 1.
  for (const Row& r : {Row{"a", 0xA, 0, 0}, Row{"b", 0xB, 1, 0}, Row{"c", 0xCD, 1, 1}}) {
    PARSEDFIELD* f = m.Field(r.name);
    ASSERT_NE(f, nullptr) << r.name;
    EXPECT_EQ(f->value.dwValue, r.value) << r.name;
    EXPECT_EQ(f->size, r.size) << r.name;
    EXPECT_EQ(GetFieldOffset(b->value.pChildren, f), r.offset) << r.name;
  }
  EXPECT_EQ(GetFieldByOffset(b->value.pChildren, 0), m.Field("b"));  // never the 0-size a
  EXPECT_EQ(GetFieldByOffset(b->value.pChildren, 1), m.Field("c"));
}

TEST_F(FieldWalkTest, EnumerationsIgnoreLetterCaseAndFallBack) {
  // E matches the entry written as 0x0b, F falls to the enum's default, G has no match and no
  // default, and H matches two entries.
  Parsed m(Frame(0x40, 0x03, {0x0B, 0x33, 0x02, 0x05}));
  EXPECT_EQ(m.Text("E"), "0x0B (Eleven)");
  EXPECT_EQ(m.Text("F"), "0x33 (Other)");
  // The inline entry is used because the Missing enum does not exist; with no default, the
  // fallback name is Unknown.
  EXPECT_EQ(m.Text("G"), "0x02 (Unknown)");
  // Both Wide entries equal 5, and Five, listed first, is shown.
  EXPECT_EQ(m.Text("H"), "0x05 (Five)");  // digits counted from the enum's first entry
}

TEST_F(FieldWalkTest, UnionSplicesTheChosenCase) {
  const std::vector<std::pair<BYTE, std::string>> cases = {
      {1, "Sel,One,After"}, {2, "Sel,TwoA,TwoB,After"}, {9, "Sel,Other,After"}};
  for (const auto& [selector, names] : cases) {
    Parsed m(Frame(0x40, 0x04, {selector, 0x11, 0x22, 0x33}));
    // The chain starts past Header and User_Defined.
    PARSEDFIELD* payload = m.msg.fields->next->next;
    EXPECT_EQ(Parsed::Names(payload), names);
    // Every case is two bytes, so After always reads 0x33.
    EXPECT_EQ(m.Field("After")->value.dwValue, 0x33u);
    // After's back link points into the spliced case, not at a removed union record.
    EXPECT_EQ(m.Field("After")->prev->next, m.Field("After"));
  }
}

TEST_F(FieldWalkTest, VariableListOfZeroIsAbsent) {
  Parsed none(Frame(0x40, 0x05, {0, 7}));
  // With N = 0, no L record is made and Next reads the byte after N.
  EXPECT_EQ(Parsed::Names(none.msg.fields->next->next), "N,Next");
  EXPECT_EQ(none.Field("Next")->value.dwValue, 7u);
  Parsed three(Frame(0x40, 0x05, {3, 1, 2, 3, 7}));
  EXPECT_EQ(Parsed::Names(three.Field("L[3]")->value.pChildren), "L[0],L[1],L[2]");
  // Each element is a group holding V.
  EXPECT_EQ(three.Text("L[3]"), "{[0]={V=0x01} [1]={V=0x02} [2]={V=0x03}}");
  EXPECT_EQ(three.Field("Next")->value.dwValue, 7u);
}

TEST_F(FieldWalkTest, DerivedFieldsFormatTheirExpressions) {
  // s is four bytes, 'x','y',0,0, and renders as xy.
  Parsed m(Frame(0x40, 0x06, {3, 4, 'x', 'y', 0, 0}));
  EXPECT_EQ(m.Text("d"), "3-4");
  // The derived field's number is 3, the value of a.
  EXPECT_EQ(m.Field("d")->value.dwValue, 3u);
  // Arguments can be expressions: a * 10 gives 30.
  EXPECT_EQ(m.Text("t"), "[xy] 30");
}

TEST_F(FieldWalkTest, ShortFramesAreCutAtTheirEnd) {
  // Bytes exactly as long as the frame, so that a read past it is caught by the sanitizer.
  // Every format is cut to the bytes left (a number takes the value of the bytes present) and
  // left out when none is left.
  struct Case { std::vector<BYTE> payload; std::string names, a, s; };
  // Long needs 20 bytes (A 2, S 8, M 6, Z 4). Each case stops inside or just after one of them.
  const std::vector<Case> cases = {
      {{}, "", "", ""},
      {{0x01}, "A", "0x0001", ""},
      {{0x00, 0x01, 'a', 'b', 'c'}, "A,S", "0x0001", "\"abc\""},
      {{0x00, 0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 1, 2, 3}, "A,S,M", "0x0001",
       "\"abcdefgh\""},
      {{0x00, 0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 1, 2, 3, 4, 5, 6, 9, 8}, "A,S,M,Z",
       "0x0001", "\"abcdefgh\""},
  };
  for (const Case& c : cases) {
    Parsed m(Frame(0x40, 0x07, c.payload));
    ASSERT_EQ(m.hr, S_OK);
    // Names are counted from after Header and User_Defined.
    EXPECT_EQ(Parsed::Names(m.msg.fields->next->next), c.names) << c.payload.size();
    if (PARSEDFIELD* a = m.Field("A")) {
      EXPECT_EQ(Text(a), c.a);
    }
    if (PARSEDFIELD* s = m.Field("S")) {
      EXPECT_EQ(Text(s), c.s);
    }
    // Offsets are checked again on each cut frame, with the payload length as the context.
    ExpectOffsetsMatchFrame(m, m.msg.fields, std::to_string(c.payload.size()));
  }
  // A cut address shows the bytes present and zeros; a cut number the bytes present.
  Parsed cut(Frame(0x40, 0x07, {0, 1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 1, 2, 3, 4, 5, 6,
                                0xAB, 0xCD, 0xEF}));
  // All six MAC bytes are present; Z gets only the three bytes left.
  EXPECT_EQ(cut.Text("M"), "01:02:03:04:05:06");
  EXPECT_EQ(cut.Size("Z"), 3u);
  // The three bytes present give 0xABCDEF, not a value padded to four bytes.
  EXPECT_EQ(cut.Value("Z"), 0xABCDEFu);
  Parsed mac(Frame(0x40, 0x07, {0, 1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 1, 2, 3}));
  EXPECT_EQ(mac.Text("M"), "01:02:03:00:00:00");
  // Only the three bytes present count toward M's size, even though the text fills six places.
  EXPECT_EQ(mac.Size("M"), 3u);
  // A length field below 4 is a header alone.
  std::vector<BYTE> frame = Frame(0x40, 0x07, {});
  // Byte 5 is the low byte of the length field, so the length becomes 1.
  frame[5] = 1;
  Parsed bad(frame);
  // The payload fields are left out, and only Header and User_Defined remain.
  EXPECT_EQ(Parsed::Names(bad.msg.fields), "Header,User_Defined");
}

TEST_F(FieldWalkTest, FieldsAfterACutListOrCaseNeverReadItsBytes) {
  // One payload byte 0x11: W takes it, cut to one byte; nothing is left for V or After.
  for (BYTE code : {0x08, 0x09}) {
    std::vector<BYTE> payload = {0x11};
    // InCase needs selector 1 before W, so the 0x11 byte stays the one that W reads.
    if (code == 0x09) payload.insert(payload.begin(), 0x01);
    Parsed m(Frame(0x40, code, payload));
    ASSERT_EQ(m.hr, S_OK);
    EXPECT_EQ(m.Size("W"), 1u) << int{code};
    EXPECT_EQ(m.Value("W"), 0x11u);
    EXPECT_EQ(m.Field("V"), nullptr);
    // After must not reuse the byte already given to W.
    EXPECT_EQ(m.Field("After"), nullptr) << "read from W's byte";
    if (code == 0x08) {
      // The group's size shrinks to the one byte that its children took.
      EXPECT_EQ(m.Size("Grp"), 1u);
    }
    ExpectOffsetsMatchFrame(m, m.msg.fields, std::to_string(code));
  }
  // Whole frames: After follows the list and the case.
  Parsed list(Frame(0x40, 0x08, {0x11, 0x22, 0x33, 0x44}));
  // With four payload bytes, W and V fill three and After gets 0x44.
  EXPECT_EQ(list.Value("After"), 0x44u);
  Parsed unionCase(Frame(0x40, 0x09, {0x01, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(unionCase.Value("After"), 0x44u);
}

TEST_F(FieldWalkTest, EveryBitfieldMemberTakesItsWidth) {
  // A reserved nibble without a format and a union member are hidden records of their bits.
  Parsed m(Frame(0x40, 0x0A, {0xAB, 0xA5, 0xCD, 0x77}));
  ASSERT_EQ(m.hr, S_OK);
  EXPECT_EQ(m.Members("R"), "r,lo");
  EXPECT_EQ(m.Value("r"), 0xAu);
  EXPECT_EQ(m.Field("r")->hidden, 1u);
  EXPECT_EQ(m.Value("lo"), 0xBu);
  EXPECT_EQ(m.Members("Q"), "hi,u,tail");
  EXPECT_EQ(m.Value("hi"), 0xAu);
  // u stays one four-bit record holding its bits, even though hi = 0xA matches its case.
  EXPECT_EQ(m.Value("u"), 0x5u);
  EXPECT_EQ(m.Value("tail"), 0xCDu);
  EXPECT_EQ(m.Value("After"), 0x77u);
  EXPECT_EQ(m.Text("R"), "{lo=0x0B}") << "hidden members stay out of the list's line";

  // Ten bytes: members of up to 32 bits decode, the 33-bit member holds its bits as 5 bytes,
  // and the field after the bitfield is read from the byte after it.
  Parsed wide(Frame(0x40, 0x0B, {0x11, 0xCA, 0xFE, 0xF0, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0x85,
                                 0x42}));
  ASSERT_EQ(wide.hr, S_OK);
  EXPECT_EQ(wide.Members("B"), "a,b,c,d");
  EXPECT_EQ(wide.Field("c")->kind, FIELD_DUMP);
  const BYTE* c = wide.Field("c")->value.pbData;
  // The 33 bits are the four 0xFF bytes plus the top bit of 0x85, which is 1, so right-aligned in
  // 5 bytes they read 01 FF FF FF FF.
  EXPECT_EQ(std::vector<BYTE>(c, c + 5), (std::vector<BYTE>{0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(wide.Size("B"), 10u);
  EXPECT_EQ(wide.Value("a"), 0x11u);
  EXPECT_EQ(wide.Value("b"), 0xCAFEF00Du);
  // The low seven bits of 0x85 give 0x05.
  EXPECT_EQ(wide.Value("d"), 0x05u);
  EXPECT_EQ(wide.Value("After"), 0x42u);
  ExpectOffsetsMatchFrame(wide, wide.msg.fields, "wide");
}

TEST_F(FieldWalkTest, ASizeThatIsNoNumberIsZeroNotTheRest) {
  Parsed m(Frame(0x40, 0x0C, {1, 2, 3, 4}));
  // A size that is not a number gives 0, so S does not take the rest of the frame.
  EXPECT_EQ(m.Size("S"), 0u);
}

TEST_F(ParseMessageTest, EveryCutOfAFrameKeepsItsOffsets) {
  const std::vector<BYTE> payload = DeviceStatusPayload();
  // Every prefix of the payload, from empty to whole, must parse and keep its offsets.
  for (std::size_t n = 0; n <= payload.size(); ++n) {
    Parsed m(Frame(0x05, 0x01, std::vector<BYTE>(payload.begin(), payload.begin() + n)));
    ASSERT_EQ(m.hr, S_OK);
    ExpectOffsetsMatchFrame(m, m.msg.fields, std::to_string(n));
  }
}

TEST_F(FieldWalkTest, OneFieldElementParsesFromPreparedBytes) {
  const IXMLDOMNodePtr field =
      XMLDocRunXPath(LookupProtocolXMLDocument(0x40), u"//message[@name = \"Arrays\"]/field");
  const BYTE bytes[] = {7, 8, 9, 10};
  PARSEDFIELD* record = messages::NewField();
  // The last argument 2 gives the record the name X[2] and two elements instead of the schema's
  // three.
  ASSERT_EQ(messages::ParseFieldNode(field, bytes, sizeof(bytes), record, 2), S_OK);
  EXPECT_EQ(Name(record), "X[2]");
  EXPECT_EQ(Text(record), "{[0]=0x07 [1]=0x08}");
  FreeFieldList(record);
  PARSEDFIELD* other = messages::NewField();
  // The parent of the field node is the message element, not a field, so parsing it fails.
  EXPECT_EQ(messages::ParseFieldNode(XMLNodeParent(field), bytes, 4, other, 0), E_FAIL);
  FreeFieldList(other);
}

TEST_F(ParseMessageTest, NamesAndDescriptionsComeFromTheSchema) {
  // Class 4 with code 4 and 51 bytes of payload selects the message with the channel versions.
  Parsed m(Frame(0x04, 0x04, std::vector<BYTE>(51, 1)));
  char16_t text[128] = {};
  EXPECT_EQ(GetMessageDescription(&m.msg, text, sizeof(text)), S_OK);
  EXPECT_EQ(Utf8(text), "The versions of the two channels' protocols and of the controller.");
  EXPECT_EQ(GetMessageName(&m.msg, text, 16), S_OK);
  // Sixteen bytes hold seven characters and the terminator.
  EXPECT_EQ(Utf8(text), "Channel");  // cut to 16 bytes
  Parsed status(Frame(0x05, 0x01, DeviceStatusPayload()));
  // The first argument is the protocol id whose schema holds the description.
  EXPECT_EQ(GetFieldDescription(5, status.Field("Link"), text, sizeof(text)), S_OK);
  EXPECT_EQ(Utf8(text), "State of the network link.");
  EXPECT_EQ(GetFieldDescription(5, status.Field("Uptime"), text, sizeof(text)), S_OK);
  // A field without a description gives its own name.
  EXPECT_EQ(Utf8(text), "Uptime");
  // The copy gets a name containing quotes and query operators.
  PARSEDFIELD injected = *status.Field("Uptime");
  const std::u16string sneaky = u"x\"] | //description[\"\"=\"";
  std::copy(sneaky.begin(), sneaky.end(), injected.name);
  injected.name[sneaky.size()] = u'\0';
  // A name the query cannot hold is not looked up: a failure, not some other description.
  EXPECT_EQ(GetFieldDescription(5, &injected, text, sizeof(text)), E_FAIL);
  // The buffer still holds the name as it was written.
  EXPECT_EQ(text, sneaky);
  Parsed unknown(Frame(0x00, 0x7F, {}));
  EXPECT_EQ(GetMessageName(&unknown.msg, text, sizeof(text)), E_FAIL);
  // The failing call still writes the name Unknown.
  EXPECT_EQ(Utf8(text), "Unknown");
  EXPECT_EQ(GetMessageDescription(&unknown.msg, text, sizeof(text)), E_FAIL);
}

TEST_F(ParseMessageTest, VersionFieldsArePresentOnlyWhenLoaded) {
  // Presence byte and 16 bytes of text for channel 1, channel 2 and the controller.
  std::vector<BYTE> payload(51, 0);
  const std::string versions[] = {"P1 2.05", "", "CTL 3.00"};
  for (int i = 0; i < 3; ++i) {
    // Each block is 17 bytes, so the presence bytes are at 0, 17 and 34, with each text after its
    // presence byte.
    payload[static_cast<std::size_t>(17 * i)] = versions[i].empty() ? 0 : 1;
    std::copy(versions[i].begin(), versions[i].end(), payload.begin() + 17 * i + 1);
  }
  // Class 0 with code 6 and class 4 with code 4 both carry this block.
  for (BYTE classByte : {0x00, 0x04}) {
    Parsed m(Frame(classByte, classByte == 0 ? 0x06 : 0x04, payload));
    // The option must be accepted, with a return of 1, before the version fields are read.
    ASSERT_EQ(SetParsedMessageOptions(&m.msg, 1), 1);
    char16_t text[32] = {};
    EXPECT_EQ(GetFieldTextByName(&m.msg, u"Channel_1_Version", text, sizeof(text)), S_OK);
    EXPECT_EQ(Utf8(text), versions[0]);
    // Channel 2's presence byte is 0, so it has no version field and the lookup fails.
    EXPECT_EQ(GetFieldTextByName(&m.msg, u"Channel_2_Version", text, sizeof(text)), E_FAIL);
    EXPECT_EQ(m.Text("Channel_2_Loaded"), "None");
    EXPECT_EQ(GetFieldTextByName(&m.msg, u"Merovan_Controller_Version", text, sizeof(text)), S_OK);
    EXPECT_EQ(Utf8(text), versions[2]);
  }
}

}  // namespace
}  // namespace merovan::testing
