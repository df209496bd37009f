// Instance texts: the text of a parsed message, the default text of a schema message, and a
// new message's text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "building_schema.h"
#include "merovan/errors.h"
#include "merovan/interface_record.h"
#include "merovan/messages/field_alloc.h"

namespace merovan::testing {
namespace {

PARSEDFIELD* Scalar(const char16_t* name, DWORD kind, DWORD size, DWORD value) {
  PARSEDFIELD* f = messages::NewField();
  // Copies the name's UTF-16 units without the terminator, two bytes each; the record is left
  // unlinked, and the caller chains records and frees them.
  std::memcpy(f->name, name, std::char_traits<char16_t>::length(name) * 2);
  f->kind = kind;
  f->size = size;
  f->value.dwValue = value;
  return f;
}

// The instance text of msg, measured first and then written into a buffer of that size.
std::string WriteInstance(PARSEDMESSAGE* msg, HRESULT* hr = nullptr) {
  DWORD size = 0;
  // With a null buffer the call only measures, adding the text's byte count to size, which starts
  // at 0.
  const HRESULT measured = CreateMessageXMLInstance(msg, nullptr, &size);
  // One char16_t more than the measured text leaves room for the terminator; a 52-character text
  // gives size 104 and 53 units.
  std::u16string buffer(size / 2 + 1, u'\0');
  // The capacity is in bytes and includes the two terminator bytes, so the whole measured text
  // fits.
  DWORD capacity = size + 2;
  const HRESULT written = CreateMessageXMLInstance(msg, buffer.data(), &capacity);
  // Measuring and writing must agree on the result, so a failing message fails in both calls.
  EXPECT_EQ(measured, written);
  if (hr != nullptr) *hr = written;
  const std::string text = Utf8(buffer.c_str());
  // This equality holds only for ASCII text, where each UTF-8 byte is one UTF-16 unit of two
  // bytes.
  EXPECT_EQ(text.size() * 2, size) << "the size query gives the text's bytes";
  return text;
}

using InstanceTextTest = BuildingTest;

TEST_F(InstanceTextTest, AU8MessageIsThreeLinesAndTheSizeQueryMeasuresThem) {
  PARSEDMESSAGE msg{};
  std::memcpy(msg.name, u"One", 6);
  msg.fields = Scalar(u"V", FIELD_U8, 1, 5);
  // The field line has two tabs; the message's opening and closing lines have none.
  EXPECT_EQ(WriteInstance(&msg), "<message name=\"One\">\n\t\t<V value=\"0x05\"/>\n</message>\n");
  // The size is never reset: a second query adds to the first.
  DWORD size = 0;
  CreateMessageXMLInstance(&msg, nullptr, &size);
  CreateMessageXMLInstance(&msg, nullptr, &size);
  // The text has 52 characters of two bytes each (21 + 20 + 11), and it is measured twice: 2 × 2 ×
  // 52 = 208.
  EXPECT_EQ(size, 2 * 2 * std::string("<message name=\"One\">\n\t\t<V value=\"0x05\"/>\n</message>\n").size());
  // A small buffer is filled and cut.
  char16_t small[10];
  // Twenty bytes is ten units: nine characters and the terminator, so exactly "<message " fits.
  DWORD smallSize = sizeof(small);
  // A cut write still reports S_OK.
  EXPECT_EQ(CreateMessageXMLInstance(&msg, small, &smallSize), S_OK);
  EXPECT_EQ(Utf8(small), "<message ");
  // A null message or a null size pointer is rejected before anything is measured.
  EXPECT_EQ(CreateMessageXMLInstance(nullptr, nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(CreateMessageXMLInstance(&msg, nullptr, nullptr), E_INVALIDARG);
  // The fields from Scalar are freed as one chain from the message's first field.
  FreeFieldList(msg.fields);
}

TEST_F(InstanceTextTest, ArraysUseCountAndIndexElements) {
  // The four payload bytes become two big-endian u16 elements: 0x12,0x34 gives 0x1234 and
  // 0x56,0x78 gives 0x5678.
  const std::string text = TextOf(Frame(0x41, 0x07, {0x12, 0x34, 0x56, 0x78}));
  EXPECT_NE(text.find("\t<V count=\"2\">\n"
                      "\t\t<V index=\"0\">\n\t<V value=\"0x1234\"/>\n\t\t</V>\n"
                      "\t\t<V index=\"1\">\n\t<V value=\"0x5678\"/>\n\t\t</V>\n"
                      "\t</V>\n"),
            std::string::npos)
      << text;
  // The closing tag and its newline are the text's last 11 characters.
  EXPECT_EQ(text.substr(text.size() - 11), "</message>\n");
}

TEST_F(InstanceTextTest, LongFieldsTakeTheLongPathAndValuesReadBackExactly) {
  const std::string hundred(100, 'x');
  std::vector<BYTE> payload(hundred.begin(), hundred.end());
  const std::string text = TextOf(Frame(0x41, 0x06, payload));
  // All 100 characters appear in one value attribute, with nothing cut.
  EXPECT_NE(text.find("\n\t<S value=\"" + hundred + "\"/>\n"), std::string::npos) << text;

  // Quotes, markup, a backslash before hex digits and bytes that are not printable survive.
  const std::vector<BYTE> awkward = {'a',  '"',  '<', '&',  '\\', '4',  '1',  0x01, 'd',
                                     0x00, 0xFF, '>', 0x12, 0x34, 0x56, 0x01, 0x23};
  const std::vector<BYTE> frame = Frame(0x41, 0x08, awkward);
  const std::string instance = TextOf(frame);
  // The quote, '<' and '&' become entities. The backslash becomes \5C, so the "41" after it stays
  // two plain characters, and 0x01 becomes \01. S takes the first eight bytes.
  EXPECT_NE(instance.find("<S value=\"a&quot;&lt;&amp;\\5C41\\01\"/>"), std::string::npos) << instance;
  // D takes the next four bytes: zero and 0xFF are written as \00 and \FF, and '>' as &gt;.
  EXPECT_NE(instance.find("<D value=\"d\\00\\FF&gt;\"/>"), std::string::npos) << instance;
  EXPECT_NE(instance.find("<Digits value=\"12-34-56\"/>"), std::string::npos) << instance;
  // Reading the text back must give every byte of the frame, so each escape maps back to the byte
  // it came from.
  EXPECT_EQ(FrameOf(instance), frame);
}

TEST_F(InstanceTextTest, AFieldWithoutTextEndsItsListButTheMessageIsClosed) {
  PARSEDMESSAGE msg{};
  std::memcpy(msg.name, u"M", 2);
  PARSEDFIELD* a = Scalar(u"A", FIELD_U8, 1, 1);
  PARSEDFIELD* list = Scalar(u"L", FIELD_FIELDLIST, 8, 0);
  // The U64 child gets no line in the expected text; writing stops at it.
  PARSEDFIELD* inner = Scalar(u"Wide", FIELD_U64, 8, 0);
  // The child points up to its list, and the list's pChildren points to its first child.
  inner->parent = list;
  list->value.pChildren = inner;
  // Big and C never appear in the text: once writing fails inside L, no later field is written.
  PARSEDFIELD* wide = Scalar(u"Big", FIELD_FLOAT, 4, 0);
  PARSEDFIELD* c = Scalar(u"C", FIELD_U8, 1, 3);
  // The top-level chain is linked in both directions: A, L, Big, C.
  a->next = list;
  list->prev = a;
  list->next = wide;
  wide->prev = list;
  wide->next = c;
  c->prev = wide;
  msg.fields = a;
  HRESULT hr = S_OK;
  const std::string text = WriteInstance(&msg, &hr);
  // The failure is reported as E_FAIL even though a text is still produced.
  EXPECT_EQ(hr, E_FAIL);
  // The closing tags of L and the message are still written after the failure.
  EXPECT_EQ(text,
            "<message name=\"M\">\n\t\t<A value=\"0x01\"/>\n\t<L>\n\t\t\t</L>\n\t</message>\n");
  FreeFieldList(msg.fields);
}

TEST_F(InstanceTextTest, InstantiationWritesDefaultsArraysAndTheHeaderOfTheClass) {
  DWORD size = 0;
  // A nonzero return means success, and a null buffer only measures, as with
  // CreateMessageXMLInstance.
  EXPECT_NE(InstantiateMessageSchema(u"Triple", nullptr, &size), 0);
  std::u16string buffer(size / 2 + 1, u'\0');
  DWORD capacity = size + 2;
  EXPECT_NE(InstantiateMessageSchema(u"Triple", buffer.data(), &capacity), 0);
  // The header's Code switches on Class: the case value is written in decimal (33) while Class
  // holds 0x21. The three T elements carry the default value 7.
  EXPECT_EQ(Utf8(buffer.c_str()),
            "<message name=\"Triple\">\n<Header>\n<Bytes/>\n"
            "<Code switch=\"Class\">  <case value=\"33\">    <Code value=\"5\"/>  </case></Code>"
            "<Class value=\"0x21\"/></Header>\n"
            "<T count=\"3\">\n"
            "<T index=\"0\">\n<T value=\"7\"/>\n</T>\n"
            "<T index=\"1\">\n<T value=\"7\"/>\n</T>\n"
            "<T index=\"2\">\n<T value=\"7\"/>\n</T>\n"
            "</T>\n<Plain/>\n</message>\n");
  EXPECT_EQ(buffer.size() - 1, size / 2);
}

TEST_F(InstanceTextTest, UnionCasesAreNamedByTheSelectorsEnumeration) {
  std::u16string buffer(2048, u'\0');
  DWORD size = 4096;
  // The buffer is 2048 units, and size gives its 4096 bytes.
  EXPECT_NE(InstantiateMessageSchema(u"Cases", buffer.data(), &size), 0);
  const std::string text = Utf8(buffer.c_str());
  // Each enumerated case shows its number and entry name, and the default case is labelled
  // "default".
  EXPECT_NE(text.find("<Power value=\"On\"/>\n<U switch=\"Power\">\n"
                      "<case value=\"0 (Off)\">\n<Off_Value/>\n</case>\n"
                      "<case value=\"1 (On)\">\n<On_Value/>\n</case>\n"
                      "<case value=\"default\">\n<Other/>\n</case>\n</U>\n"),
            std::string::npos)
      << text;
  // Cases of a selector that is not an enumeration are plain numbers.
  size = 4096;
  EXPECT_NE(InstantiateMessageSchema(u"Selected", buffer.data(), &size), 0);
  EXPECT_NE(Utf8(buffer.c_str()).find("<case value=\"3\">\n<Three/>\n</case>"), std::string::npos);
}

TEST_F(InstanceTextTest, HeaderAloneIsAppendedAndFailuresReturnZero) {
  std::u16string buffer(256, u'\0');
  // The X already in the buffer stays, and the Header text follows it, so the text is appended to
  // the buffer.
  buffer[0] = u'X';
  DWORD size = 512;
  EXPECT_NE(InstantiateMessageSchema(u"Header", buffer.data(), &size), 0);
  EXPECT_EQ(Utf8(buffer.c_str()), "X<Bytes/>\n<Code/>\n<Class/>\n");

  size = 512;
  EXPECT_EQ(InstantiateMessageSchema(u"Nothing", buffer.data(), &size), 0);  // no fields
  // Even though the call returns 0, the message's opening line and header are already written.
  EXPECT_EQ(Utf8(buffer.c_str()).find("<message name=\"Nothing\">\n<Header>"), 0u);

  // The error slot is cleared first, so the code checked below comes only from this call.
  SetLastMVWError(nullptr, 0);
  size = 0;
  // An unknown name returns 0, leaves size at 0 and records MVWERR_MESSAGE_TYPE_NOT_FOUND.
  EXPECT_EQ(InstantiateMessageSchema(u"No_Such_Message", nullptr, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(GetLastMVWError(nullptr), MVWERR_MESSAGE_TYPE_NOT_FOUND);
  EXPECT_EQ(InstantiateMessageSchema(u"Tri\"ple", nullptr, &size), 0);  // no name holds a quote
}

TEST_F(InstanceTextTest, ANewMessageCarriesTheInterfacesSendCounter) {
  tagMVINTF intf{};
  // The interface's send counter fills User_Defined in the new message.
  intf.sendCounter = 0x1A2B;
  BSTR text = nullptr;
  ASSERT_EQ(CreateMerovanMessage(&intf, u"triple", &text), S_OK);  // any letter case
  const std::string withCounter = Utf8(text);
  SysFreeString(text);
  EXPECT_NE(withCounter.find("<message name=\"Triple\">"), std::string::npos) << withCounter;
  EXPECT_NE(withCounter.find("<User_Defined value=\"0x1A2B\""), std::string::npos) << withCounter;
  // Frame puts User_Defined at bytes 10 and 11, so 0x1A at byte 10 shows the counter stored high
  // byte first.
  EXPECT_EQ(FrameOf(withCounter)[10], 0x1A);

  // Without an interface, User_Defined is written as an empty element with no value.
  ASSERT_EQ(CreateMerovanMessage(nullptr, u"Triple", &text), S_OK);
  const std::string without = Utf8(text);
  SysFreeString(text);
  EXPECT_NE(without.find("<User_Defined />"), std::string::npos) << without;

  SetLastMVWError(&intf, 0);
  // With an interface, an unknown message name returns the MVW_HRESULT shown and sets the
  // not-found error on that interface.
  EXPECT_EQ(CreateMerovanMessage(&intf, u"No_Such_Message", &text), MVW_HRESULT(14));
  EXPECT_EQ(GetLastMVWError(&intf), MVWERR_MESSAGE_TYPE_NOT_FOUND);
}

}  // namespace
}  // namespace merovan::testing
