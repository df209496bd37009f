// The schema engine through the shared library's exports only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merovan/data_format.h"
#include "merovan/field_text.h"
#include "merovan/bstr.h"
#include "merovan/message_box.h"
#include "merovan/message_compose.h"
#include "merovan/message_convert.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"
#include "merovan/parsed_message.h"
#include "merovan/protocol.h"
#include "merovan/xml.h"

namespace {

TEST(SchemaExports, DecodeThroughTheLibrary) {
  ASSERT_EQ(InitMessageParser(), S_OK);  // this program carries no built-in schema
  EXPECT_FALSE(LookupProtocolXMLDocument(0));
  // Header is a 10-byte dump; Ping has class 0x20 and code 0x01, then a 2-byte Count and a 3-byte
  // Name.
  const IXMLDOMDocument2Ptr doc = XMLDocLoad(
      u"<m><message name=\"Header\"><field name=\"H\" size=\"10\" format=\"dump\"/></message>"
      u"<message name=\"Ping\"><header><class>0x20</class><code>0x01</code></header>"
      u"<field name=\"Count\" size=\"2\" format=\"u16:%u\"/>"
      u"<field name=\"Name\" size=\"3\" format=\"string\"/></message></m>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(AddProtocolInterface(0x20, doc, nullptr), 1);
  // The two bytes before "abc", 0x01 and 0x00, read high byte first as Count, giving 256.
  const std::vector<BYTE> frame = {'!', 0, 2, 0xFF, 0, 9, '~', 0x41, 0x01, 0x20, 0, 0,
                                   0x01, 0x00, 'a', 'b', 'c'};
  PARSEDMESSAGE msg{};
  ASSERT_EQ(ParseMessage(reinterpret_cast<const limp_msg*>(frame.data()), &msg), S_OK);
  EXPECT_EQ(GetFieldCount(msg.fields), 4u);
  char16_t text[32];
  // Buffer sizes are in bytes, so sizeof(text) allows 32 char16_t.
  EXPECT_EQ(GetFieldTextByName(&msg, u"Count", text, sizeof(text)), S_OK);
  EXPECT_EQ(std::u16string(text), u"256");
  SetParsedMessageOptions(&msg, 1);
  EXPECT_EQ(GetFieldTextByName(&msg, u"Name", text, sizeof(text)), S_OK);
  EXPECT_EQ(std::u16string(text), u"abc");
  EXPECT_EQ(GetMessageName(&msg, text, sizeof(text)), S_OK);
  EXPECT_EQ(std::u16string(text), u"Ping");
  FreeFieldList(msg.fields);
  // Releasing the interface under 0x20 leaves later tests without this schema.
  EXPECT_EQ(ProtocolInterfaceRelease(0x20), 0u);
}

TEST(SchemaExports, EngineErrorsCrossTheLibraryBoundary) {
  const IXMLDOMDocument2Ptr doc = XMLDocLoad(u"<r/>");
  try {
    // The malformed XPath surfaces as an XMLEngineError carrying E_FAIL, which the caller can
    // catch across the library boundary.
    XMLDocRunXPath(doc, u"//r[");
    FAIL() << "no exception";
  } catch (const XMLEngineError& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
  }
}

TEST(SchemaExports, BuildThroughTheLibrary) {
  ASSERT_EQ(InitMessageParser(), S_OK);
  // The header's Code is a union selected by Class with only a default entry; Pong has class 0x22,
  // code 0x02 and a u16 Count defaulting to 7.
  const IXMLDOMDocument2Ptr doc = XMLDocLoad(
      u"<m><message name=\"Header\"><field name=\"H\" size=\"8\" format=\"dump\"/>"
      u"<field name=\"Code\" size=\"1\" format=\"union:Class\"><entry value=\"default\">"
      u"<field name=\"Code\" size=\"1\" format=\"u8\"/></entry></field>"
      u"<field name=\"Class\" size=\"1\" format=\"u8\"/>"
      u"</message><message name=\"Pong\"><header><class>0x22</class><code>0x02</code></header>"
      u"<field name=\"Count\" size=\"2\" format=\"u16\" default=\"7\"/></message></m>");
  ASSERT_EQ(AddProtocolInterface(0x22, doc, nullptr), 1);
  DWORD size = 0;
  EXPECT_NE(InstantiateMessageSchema(u"Pong", nullptr, &size), 0);
  BSTR text = nullptr;
  // The lowercase name "pong" is accepted for the message Pong.
  ASSERT_EQ(CreateMerovanMessage(nullptr, u"pong", &text), S_OK);
  limp_msg* frame = nullptr;
  ASSERT_EQ(ConvertMessage(static_cast<const char16_t*>(text), &frame), S_OK);
  SysFreeString(text);
  const auto* bytes = reinterpret_cast<const BYTE*>(frame);
  EXPECT_EQ(limp_len(frame), 14u);
  // The default 7 lands in the last byte, so Count is written high byte first.
  EXPECT_EQ(bytes[13], 7);
  PARSEDMESSAGE parsed{};
  ASSERT_EQ(ConvertMessage(static_cast<const limp_msg*>(frame), &parsed), S_OK);
  DWORD textSize = 0;
  EXPECT_EQ(CreateMessageXMLInstance(&parsed, nullptr, &textSize), S_OK);
  BSTR back = nullptr;
  ASSERT_EQ(ConvertMessage(static_cast<const limp_msg*>(frame), &back), S_OK);
  // The size reported with a null buffer equals the text's length in bytes.
  EXPECT_EQ(SysStringLen(back) * 2, textSize);
  PARSEDMESSAGE built{};
  ASSERT_EQ(CreateMerovanBinaryMessage(back, &built), S_OK);
  SysFreeString(back);
  BYTE composed[32];
  int composedSize = sizeof(composed);
  // composedSize goes in as the buffer capacity and comes back as the bytes written.
  EXPECT_EQ(ComposeFields(built.fields, composed, &composedSize), S_OK);
  EXPECT_EQ(composedSize, 14);
  limp_msg* again = nullptr;
  EXPECT_EQ(ConvertMessage(&built, &again), S_OK);
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 14),
            std::vector<BYTE>(reinterpret_cast<BYTE*>(again), reinterpret_cast<BYTE*>(again) + 14));
  BYTE two[] = {1, 2};
  EXPECT_EQ(FlipData(two, 2), two);
  EXPECT_EQ(GenerateMessageStructure(built.fields, nullptr, &size), S_OK);
  DestroyMessage(&parsed);  // its tree and the frame it was parsed from
  // Attaching the recomposed frame lets DestroyMessage free it together with the built tree.
  built.frame = again;
  DestroyMessage(&built);
  EXPECT_EQ(ProtocolInterfaceRelease(0x22), 0u);
}

TEST(SchemaExports, HelpersAndHook) {
  char16_t out[16];
  const BYTE bytes[] = {'o', 'k', 0};
  DataToFmtString(bytes, 3, out, 16);
  // The zero byte is written as the escape \00.
  EXPECT_EQ(std::u16string(out), u"ok\\00");
  EXPECT_EQ(SetMessageBoxHook(nullptr), nullptr);
}

}  // namespace
