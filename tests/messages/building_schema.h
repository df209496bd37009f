// A schema of small messages for the tests of building messages (instance texts, the instance
// reader, conversions), registered under the protocol ids of its classes, 0x41 and 0x21.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merovan/message_compose.h"
#include "merovan/message_convert.h"
#include "merovan/message_instance.h"
#include "message_test_util.h"

namespace merovan::testing {

// Header gives the layout each instance's Header follows; the other messages each exercise a few
// field kinds: defaults, enums and unions with a default entry, lists counted by an earlier field,
// texts, dates and BCD, an empty message, a union naming a selector no field has, and bitfields,
// fieldlists and addresses.
constexpr const char* kBuildingSchema = R"(<messages>
  <enum name="Switch"><entry value="0x00" name="Off"/><entry value="0x01" name="On"/></enum>
  <message name="Header">
    <field name="Bytes" size="8" format="dump"/>
    <field name="Code" size="1" format="u8"/>
    <field name="Class" size="1" format="u8"/>
  </message>
  <message name="One"><header><class>0x41</class><code>0x01</code></header>
    <field name="V" size="1" format="u8"/>
  </message>
  <message name="Triple"><header><class>0x21</class><code>0x05</code></header>
    <field name="T" size="3" format="u8" default="7"/>
    <field name="Plain" size="1" format="u8"/>
  </message>
  <message name="Cases"><header><class>0x41</class><code>0x02</code></header>
    <field name="Power" size="1" format="enum:Switch" default="On"/>
    <field name="U" size="1" format="union:Power">
      <entry value="0x00"><field name="Off_Value" size="1" format="u8"/></entry>
      <entry value="0x01"><field name="On_Value" size="1" format="u8"/></entry>
      <entry value="default"><field name="Other" size="1" format="u8"/></entry>
    </field>
  </message>
  <message name="Kinds"><header><class>0x41</class><code>0x03</code></header>
    <field name="W" size="2" format="u16"/>
    <field name="E" size="1" format="enum:Switch"/>
    <field name="I" size="1" format="enum:Inline"><entry value="0x05" name="Five"/></field>
    <field name="B" size="1" format="boolean:Yes,No"/>
    <field name="T" size="1" format="boolean"/>
    <field name="Six" size="16" format="ipv6address"/>
    <field name="After" size="1" format="u8" default="9"/>
  </message>
  <message name="Selected"><header><class>0x41</class><code>0x04</code></header>
    <field name="Sel" size="1" format="u8"/>
    <field name="U" size="1" format="union:Sel">
      <entry value="0x03"><field name="Three" size="1" format="u8"/></entry>
      <entry value="default"><field name="Other" size="1" format="u8"/></entry>
    </field>
  </message>
  <message name="Listed"><header><class>0x41</class><code>0x05</code></header>
    <field name="N" size="1" format="u8"/>
    <field name="L" format="variablelist:N">
      <field name="A" size="1" format="u8"/><field name="B" size="1" format="u8"/>
    </field>
  </message>
  <message name="LongText"><header><class>0x41</class><code>0x06</code></header>
    <field name="S" size="100" format="string"/>
  </message>
  <message name="Pairs"><header><class>0x41</class><code>0x07</code></header>
    <field name="V" size="4" format="u16"/>
  </message>
  <message name="Texts"><header><class>0x41</class><code>0x08</code></header>
    <field name="S" size="8" format="string"/>
    <field name="D" size="4" format="date"/>
    <field name="Digits" size="3" format="bcd:YY-YY-YY"/>
    <field name="Raw" size="2" format="bcd"/>
  </message>
  <message name="Nothing"><header><class>0x41</class><code>0x09</code></header></message>
  <message name="Counted"><header><class>0x41</class><code>0x0B</code></header>
    <field name="N" size="4" format="u32"/>
    <field name="L" format="variablelist:N"><field name="A" size="1" format="u8"/></field>
  </message>
  <message name="Orphan"><header><class>0x41</class><code>0x0C</code></header>
    <field name="U" size="1" format="union:Nowhere">
      <entry value="0x00"><field name="Z" size="1" format="u8"/></entry>
    </field>
  </message>
  <message name="Spread"><header><class>0x41</class><code>0x0A</code></header>
    <field name="Before" size="1" format="u8"/>
    <field name="Bits" size="2" format="bitfield">
      <field name="Hi" size="4" format="u8"/>
      <field name="Reserved" size="4"/>
      <field name="Lo" size="8" format="u8"/>
    </field>
    <field name="Point" format="fieldlist">
      <field name="X" size="1" format="u8"/><field name="Y" size="1" format="u8"/>
    </field>
    <field name="Addr" size="4" format="ipaddress"/>
    <field name="Mac" size="6" format="macaddress"/>
  </message>
</messages>)";

class BuildingTest : public ::testing::Test {
 protected:
  // The parser is initialised first; one loaded document is then added for both 0x41 and 0x21, so
  // messages of either class come from the same schema.
  static void SetUpTestSuite() {
    InitMessageParser();
    const IXMLDOMDocument2Ptr doc = XMLDocLoad(Wide(kBuildingSchema).c_str());
    AddProtocolInterface(0x41, doc, nullptr);
    AddProtocolInterface(0x21, doc, nullptr);
  }

  // The instance text of a frame of class 0x41 or 0x21.
  static std::string TextOf(const std::vector<BYTE>& frame) {
    // A null text from the conversion yields an empty string; the BSTR is freed in either case.
    BSTR text = nullptr;
    EXPECT_EQ(ConvertMessage(reinterpret_cast<const limp_msg*>(frame.data()), &text), S_OK);
    std::string utf8 = text != nullptr ? Utf8(text) : "";
    SysFreeString(text);
    return utf8;
  }

  // The frame an instance text converts to; empty when it does not convert.
  static std::vector<BYTE> FrameOf(const std::string& instance, HRESULT* hr = nullptr) {
    // On failure only hr reports the result and an empty vector comes back; on success
    // limp_len(frame) bytes are copied, then the frame is released through a PARSEDMESSAGE that
    // holds only it.
    limp_msg* frame = nullptr;
    const HRESULT result = ConvertMessage(Wide(instance).c_str(), &frame);
    if (hr != nullptr) *hr = result;
    if (FAILED(result)) return {};
    const auto* bytes = reinterpret_cast<const BYTE*>(frame);
    std::vector<BYTE> out(bytes, bytes + limp_len(frame));
    PARSEDMESSAGE owner{};
    owner.frame = frame;
    DestroyMessage(&owner);
    return out;
  }
};

// An instance text read into a message, released at the end of the scope.
struct Built {
  // The result is kept in hr; the destructor frees msg.fields even after a failure, and msg starts
  // zeroed.
  explicit Built(const std::string& instance) {
    hr = CreateMerovanBinaryMessage(Wide(instance).c_str(), &msg);
  }
  ~Built() { FreeFieldList(msg.fields); }
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;

  PARSEDFIELD* Field(const std::string& name) {
    return GetFieldByName(msg.fields, Wide(name).c_str());
  }
  DWORD Value(const std::string& name) {
    PARSEDFIELD* f = Field(name);
    // A name that is not found yields 0xDEADBEEF instead of a value.
    return f == nullptr ? 0xDEADBEEFu : f->value.dwValue;
  }
  // The bytes the tree composes into.
  std::vector<BYTE> Bytes() {
    // ComposeFields gets the buffer size through size and, on success, the number of bytes
    // written, to which the buffer is cut; a failure gives an empty vector.
    std::vector<BYTE> buffer(8192);
    int size = static_cast<int>(buffer.size());
    if (FAILED(ComposeFields(msg.fields, buffer.data(), &size))) return {};
    buffer.resize(static_cast<std::size_t>(size));
    return buffer;
  }

  PARSEDMESSAGE msg{};
  // Stays E_FAIL until the constructor stores the build result.
  HRESULT hr = E_FAIL;
};

// An instance of message name holding the given body after a Header of class and code.
inline std::string Instance(const std::string& name, const std::string& body, int classByte = 0x41,
                            int code = 0) {
  // Class and code are both written as decimal text, e.g. the default class 0x41 appears as 65 and
  // the default code as 0.
  return "<message name=\"" + name + "\"><Header><Class value=\"" + std::to_string(classByte) +
         "\"/><Code value=\"" + std::to_string(code) + "\"/></Header>" + body + "</message>";
}

}  // namespace merovan::testing
