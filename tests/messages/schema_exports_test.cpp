// The schema engine through the shared library's exports only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merovan/data_format.h"
#include "merovan/field_text.h"
#include "merovan/message_box.h"
#include "merovan/message_parser.h"
#include "merovan/parsed_message.h"
#include "merovan/protocol.h"
#include "merovan/xml.h"

namespace {

TEST(SchemaExports, DecodeThroughTheLibrary) {
  ASSERT_EQ(InitMessageParser(), S_OK);  // this program carries no built-in schema
  EXPECT_FALSE(LookupProtocolXMLDocument(0));
  const IXMLDOMDocument2Ptr doc = XMLDocLoad(
      u"<m><message name=\"Header\"><field name=\"H\" size=\"10\" format=\"dump\"/></message>"
      u"<message name=\"Ping\"><header><class>0x20</class><code>0x01</code></header>"
      u"<field name=\"Count\" size=\"2\" format=\"u16:%u\"/>"
      u"<field name=\"Name\" size=\"3\" format=\"string\"/></message></m>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(AddProtocolInterface(0x20, doc, nullptr), 1);
  const std::vector<BYTE> frame = {'!', 0, 2, 0xFF, 0, 9, '~', 0x41, 0x01, 0x20, 0, 0,
                                   0x01, 0x00, 'a', 'b', 'c'};
  PARSEDMESSAGE msg{};
  ASSERT_EQ(ParseMessage(reinterpret_cast<const limp_msg*>(frame.data()), &msg), S_OK);
  EXPECT_EQ(GetFieldCount(msg.fields), 4u);
  char16_t text[32];
  EXPECT_EQ(GetFieldTextByName(&msg, u"Count", text, sizeof(text)), S_OK);
  EXPECT_EQ(std::u16string(text), u"256");
  SetParsedMessageOptions(&msg, 1);
  EXPECT_EQ(GetFieldTextByName(&msg, u"Name", text, sizeof(text)), S_OK);
  EXPECT_EQ(std::u16string(text), u"abc");
  EXPECT_EQ(GetMessageName(&msg, text, sizeof(text)), S_OK);
  EXPECT_EQ(std::u16string(text), u"Ping");
  FreeFieldList(msg.fields);
  EXPECT_EQ(ProtocolInterfaceRelease(0x20), 0u);
}

TEST(SchemaExports, EngineErrorsCrossTheLibraryBoundary) {
  const IXMLDOMDocument2Ptr doc = XMLDocLoad(u"<r/>");
  try {
    XMLDocRunXPath(doc, u"//r[");
    FAIL() << "no exception";
  } catch (const XMLEngineError& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
  }
}

TEST(SchemaExports, HelpersAndHook) {
  char16_t out[16];
  const BYTE bytes[] = {'o', 'k', 0};
  DataToFmtString(bytes, 3, out, 16);
  EXPECT_EQ(std::u16string(out), u"ok\\00");
  EXPECT_EQ(SetMessageBoxHook(nullptr), nullptr);
}

}  // namespace
