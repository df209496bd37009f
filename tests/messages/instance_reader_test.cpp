// The instance reader: instance texts read into records that compose into frame bytes, and
// instances that try to make it misbehave.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "building_schema.h"
#include "merovan/errors.h"
#include "merovan/messages/schema_query.h"

namespace merovan::testing {
namespace {

using InstanceReaderTest = BuildingTest;

// The composed bytes after the 10-byte header and the 2-byte User_Defined.
std::vector<BYTE> Body(Built& b) {
  std::vector<BYTE> bytes = b.Bytes();
  return bytes.size() < 12 ? std::vector<BYTE>{} : std::vector<BYTE>(bytes.begin() + 12, bytes.end());
}

TEST_F(InstanceReaderTest, ValuesAreReadInTheirFormatsAndMissingOnesTakeTheDefault) {
  Built b(Instance("Kinds",
                   "<W value=\"0x1234\"/><E value=\"On\"/><I value=\"Five\"/><B value=\"no\"/>"
                   "<T value=\"TRUE\"/><Six value=\"::1\"/>",
                   0x41, 3));
  ASSERT_EQ(b.hr, S_OK);
  EXPECT_EQ(Utf8(b.msg.name), "Kinds");
  EXPECT_EQ(b.msg.frame, nullptr);
  // The ipv6 address keeps its place, so the message does not compose (as its parsed tree does
  // not) instead of moving every field after it.
  EXPECT_EQ(Parsed::Names(b.msg.fields), "Header,User_Defined,W,E,I,B,T,Six,After");
  EXPECT_EQ(b.Field("Six")->size, 16u);
  std::vector<BYTE> buffer(64);
  int capacity = static_cast<int>(buffer.size());
  EXPECT_EQ(ComposeFields(b.msg.fields, buffer.data(), &capacity), E_NOTIMPL);
  EXPECT_EQ(b.Value("W"), 0x1234u);
  EXPECT_EQ(Text(b.Field("E")), "0x01 (On)");
  EXPECT_EQ(b.Value("I"), 5u);      // an inline entry's name
  EXPECT_EQ(b.Value("B"), 0u);      // the argument's second text, in any case
  EXPECT_EQ(b.Value("T"), 1u);      // true without an argument
  EXPECT_EQ(b.Value("After"), 9u);  // the schema default

  struct Case { std::string e, b; DWORD eValue, bValue; };
  for (const Case& c : {Case{"0", "Yes", 0, 1}, Case{"0x01", "2", 1, 2}, Case{"On", "maybe", 1, 0}}) {
    Built n(Instance("Kinds", "<E value=\"" + c.e + "\"/><B value=\"" + c.b + "\"/>", 0x41, 3));
    EXPECT_EQ(n.Value("E"), c.eValue) << c.e;
    EXPECT_EQ(n.Value("B"), c.bValue) << c.b;
  }
  // An entry name that resolves to nothing fails the read, naming the field and the text; an
  // enumeration without any value is 0 and keeps its place.
  SetLastMVWError(nullptr, 0);
  ::testing::internal::CaptureStderr();
  Built unknown(Instance("Kinds", "<E value=\"Sideways\"/>", 0x41, 3));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(unknown.hr, MVW_HRESULT(MVWERR_ENUM_INVALID_CHARACTER));
  EXPECT_EQ(unknown.msg.fields, nullptr);
  EXPECT_EQ(GetLastMVWError(nullptr), MVWERR_ENUM_INVALID_CHARACTER);
  EXPECT_NE(said.find("Field E: \"Sideways\" names no entry of its enumeration"), std::string::npos) << said;
  Built empty(Instance("Kinds", "<E/>", 0x41, 3));
  EXPECT_EQ(empty.Value("E"), 0u);
  EXPECT_EQ(empty.Field("E")->size, 1u);
}

TEST_F(InstanceReaderTest, TextsDatesAndDigits) {
  struct Case { std::string body; std::vector<BYTE> bytes; };
  const std::vector<Case> cases = {
      {"<S value=\"hello\"/><D value=\"Dec\"/><Digits value=\"12-34-56\"/><Raw value=\"0A1B\"/>",
       {'h', 'e', 'l', 'l', 'o', 0, 0, 0, 'D', 'e', 'c', 0, 0x12, 0x34, 0x56, 0x0A, 0x1B}},
      // Escapes make a dump of the bytes they stand for; a short bcd value keeps its size.
      {"<S value=\"a\\01b\\5C\"/><Digits value=\"12\"/>",
       {'a', 1, 'b', '\\', 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0, 0, 0, 0}},
      // A value longer than its field is cut to it.
      {"<S value=\"" + std::string(100000, 'z') + "\"/>",
       {'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Built b(Instance("Texts", c.body, 0x41, 8));
    ASSERT_EQ(b.hr, S_OK);
    EXPECT_EQ(Body(b), c.bytes) << c.body.substr(0, 80);
  }
}

TEST_F(InstanceReaderTest, ListsBitfieldsAndAddresses) {
  Built b(Instance("Spread",
                   "<Before value=\"1\"/><Bits><Hi value=\"0xA\"/><Reserved value=\"15\"/>"
                   "<Lo value=\"0xCD\"/></Bits><Point><X value=\"7\"/><Y value=\"8\"/></Point>"
                   "<Addr value=\"10.1.2.3\"/><Mac value=\"00:11:22:33:44:55\"/>",
                   0x41, 10));
  ASSERT_EQ(b.hr, S_OK);
  // The reserved bits have no format: a hidden member of their width holds them.
  EXPECT_EQ(Body(b), (std::vector<BYTE>{1, 0xAF, 0xCD, 7, 8, 10, 1, 2, 3, 0, 0x11, 0x22, 0x33,
                                        0x44, 0x55}));
  EXPECT_EQ(Parsed::Names(b.Field("Bits")->value.pChildren), "Hi,Reserved,Lo");
  EXPECT_EQ(b.Field("Reserved")->hidden, 1u);
  EXPECT_EQ(b.Field("Hi")->size, 0u);  // the byte boundaries each covers, as in parsing
  EXPECT_EQ(b.Field("Lo")->size, 1u);

  // The debugger output channel is standard error here.
  ::testing::internal::CaptureStderr();
  Built bad(Instance("Spread", "<Addr value=\"10.1.2\"/>", 0x41, 10));
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(bad.Value("Addr"), 0u);
  EXPECT_NE(written.find("WSAStringToAddress error: 10022\n"), std::string::npos) << written;
}

TEST_F(InstanceReaderTest, ArraysTakeTheirElementsByIndex) {
  Built b(Instance("Triple",
                   "<T count=\"3\"><T index=\"0\"><T value=\"1\"/></T>"
                   "<T index=\"2\"><T value=\"3\"/></T><T index=\"99999\"><T value=\"9\"/></T></T>",
                   0x21, 5));
  ASSERT_EQ(b.hr, S_OK);
  EXPECT_EQ(Parsed::Names(b.Field("T[3]")->value.pChildren), "T[0],T[1],T[2]");
  // A missing index stays empty (0), not the default.
  EXPECT_EQ(Body(b), (std::vector<BYTE>{1, 0, 3, 0}));
  // A count that is not the schema's leaves the field as zero bytes of its size.
  Built other(Instance("Triple", "<T count=\"2\"><T index=\"0\"><T value=\"1\"/></T></T>", 0x21, 5));
  EXPECT_EQ(Body(other), (std::vector<BYTE>{0, 0, 0, 0}));
}

TEST_F(InstanceReaderTest, VariableListsRepeatTheirTemplate) {
  const std::string list = "<L count=\"N\"><L index=\"Template\"><A value=\"1\"/><B value=\"2\"/></L>";
  Built two(Instance("Listed", "<N value=\"2\"/>" + list + "</L>", 0x41, 5));
  ASSERT_EQ(two.hr, S_OK);
  EXPECT_EQ(Parsed::Names(two.Field("L[2]")->value.pChildren), "L[0],L[1]");
  EXPECT_EQ(Body(two), (std::vector<BYTE>{2, 1, 2, 1, 2}));
  // An index element comes before the template.
  Built mixed(Instance("Listed",
                       "<N value=\"2\"/>" + list +
                           "<L index=\"1\"><A value=\"5\"/><B value=\"6\"/></L></L>",
                       0x41, 5));
  EXPECT_EQ(Body(mixed), (std::vector<BYTE>{2, 1, 2, 5, 6}));
  // One element is no array: its members may also stand in the list's element itself, as the
  // text of a parsed message has them.
  Built one(Instance("Listed", "<N value=\"1\"/><L><A value=\"3\"/><B value=\"4\"/></L>", 0x41, 5));
  EXPECT_EQ(Parsed::Names(one.Field("L")->value.pChildren), "A,B");
  EXPECT_EQ(Body(one), (std::vector<BYTE>{1, 3, 4}));
  Built none(Instance("Listed", "<N value=\"0\"/>" + list + "</L>", 0x41, 5));
  EXPECT_EQ(Parsed::Names(none.msg.fields), "Header,User_Defined,N");

  SetLastMVWError(nullptr, 0);
  Built missing(Instance("Listed", "<N value=\"2\"/><L count=\"N\"><L index=\"0\"><A value=\"1\"/></L></L>",
                         0x41, 5));
  EXPECT_EQ(missing.hr, S_OK);
  EXPECT_EQ(missing.Field("L[2]"), nullptr);
  EXPECT_EQ(GetLastMVWError(nullptr), MVWERR_INSTANCE_MISSING_ARRAY_ELEMENT);
}

TEST_F(InstanceReaderTest, UnionCasesAreChosenByTheSelector) {
  struct Case { std::string body; std::string names; DWORD value; };
  const std::vector<Case> cases = {
      // "3 (Three)" is taken before "0x03".
      {"<Sel value=\"3\"/><U switch=\"Sel\"><case value=\"0x03\"><Three value=\"1\"/></case>"
       "<case value=\"3 (Three)\"><Three value=\"2\"/></case></U>",
       "Sel,Three", 2},
      {"<Sel value=\"3\"/><U switch=\"Sel\"><case value=\"0x03\"><Three value=\"1\"/></case></U>",
       "Sel,Three", 1},
      {"<Sel value=\"7\"/><U switch=\"Sel\"><case value=\"3\"><Three value=\"1\"/></case>"
       "<case value=\"default\"><Other value=\"4\"/></case></U>",
       "Sel,Other", 4},
      // The chosen case's fields written in the union's place, as a parsed message's text has them.
      {"<Sel value=\"3\"/><Three value=\"6\"/>", "Sel,Three", 6},
      {"<Sel value=\"9\"/><Other value=\"8\"/>", "Sel,Other", 8},
  };
  for (const Case& c : cases) {
    Built b(Instance("Selected", c.body, 0x41, 4));
    ASSERT_EQ(b.hr, S_OK);
    EXPECT_EQ(Parsed::Names(b.msg.fields->next->next), c.names) << c.body;
    EXPECT_FALSE(Body(b).empty());
    EXPECT_EQ(b.msg.fields->next->next->next->value.dwValue, c.value) << c.body;
  }
  // A selector without an element takes its default (here none: 0), as it does in the message.
  Built defaulted(Instance("Selected", "<U switch=\"Sel\"/>", 0x41, 4));
  EXPECT_EQ(Parsed::Names(defaulted.msg.fields->next->next), "Sel,Other");
  // Without any field of the selector's name the union stays a union record, which does not
  // compose.
  Built orphan(Instance("Orphan", "<U switch=\"Nowhere\"/>", 0x41, 12));
  const PARSEDFIELD* u = orphan.Field("U");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->kind, FIELD_UNION);
  HRESULT hr = S_OK;
  FrameOf(Instance("Orphan", "<U switch=\"Nowhere\"/>", 0x41, 12), &hr);
  EXPECT_EQ(hr, E_NOTIMPL);
}

TEST_F(InstanceReaderTest, HostileInstancesGetAClearResult) {
  struct Case { const char* what; std::string text; HRESULT hr; };
  std::string deep = "<message name=\"One\"><Header/>";
  for (int i = 0; i < 20000; ++i) deep += "<x>";
  for (int i = 0; i < 20000; ++i) deep += "</x>";
  deep += "<V value=\"4\"/></message>";
  const std::vector<Case> cases = {
      {"not XML", "<message name=\"One\"><V value=\"1\"/>", E_FAIL},
      {"no root message", "<other name=\"One\"/>", E_NOTIMPL},
      {"an unknown message", "<message name=\"Nope\"/>", E_FAIL},
      {"a name holding a quote", "<message name='One\"'/>", E_FAIL},
      {"a count of a billion", Instance("Counted", "<N value=\"1000000000\"/><L count=\"N\">"
                                                   "<L index=\"Template\"><A value=\"1\"/></L></L>",
                                        0x41, 11),
       E_OUTOFMEMORY},
      {"an array count of a billion",
       Instance("Triple", "<T count=\"1000000000\"><T index=\"999999999\"><T value=\"1\"/></T></T>", 0x21,
                5),
       S_OK},
      {"deeply nested elements", deep, S_OK},
      {"a document type with entities",
       "<!DOCTYPE message [<!ENTITY big \"0x12\"><!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
       "<message name=\"One\"><V value=\"&big;\"/></message>",
       S_OK},
  };
  for (const Case& c : cases) {
    SetLastMVWError(nullptr, 0);
    Built b(c.text);
    EXPECT_EQ(b.hr, c.hr) << c.what;
    if (FAILED(b.hr)) {
      EXPECT_EQ(b.msg.fields, nullptr) << c.what;
    }
  }
  Built unknown("<message name=\"Nope\"/>");
  EXPECT_EQ(GetLastMVWError(nullptr), MVWERR_MESSAGE_TYPE_NOT_FOUND);
  Built entity("<!DOCTYPE message [<!ENTITY big \"0x12\">]><message name=\"One\"><V value=\"&big;\"/></message>");
  EXPECT_EQ(entity.Value("V"), 0u);  // the entity is not expanded
  Built nested(deep);
  EXPECT_EQ(nested.Value("V"), 4u);
  EXPECT_EQ(CreateMerovanBinaryMessage(u"<message/>", nullptr), E_INVALIDARG);
}

TEST_F(InstanceReaderTest, FramesNeedTheirHeader) {
  HRESULT hr = S_OK;
  // Without a Header element the message composes to fewer than a frame header's 12 bytes.
  FrameOf("<message name=\"One\"><V value=\"1\"/></message>", &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  // A message of exactly 12 bytes is a frame with empty data and length 4.
  const std::vector<BYTE> empty = FrameOf(Instance("Nothing", "<User_Defined value=\"0x0102\"/>", 0x41, 9));
  ASSERT_EQ(empty.size(), 12u);
  const auto* frame = reinterpret_cast<const limp_msg*>(empty.data());
  EXPECT_EQ(limp_verify(frame), 0) << "markers and checksum are filled in";
  EXPECT_EQ(limp_len(frame), 12u);
  EXPECT_EQ(std::vector<BYTE>(empty.begin() + 8, empty.end()), (std::vector<BYTE>{9, 0x41, 1, 2}));
}

}  // namespace
}  // namespace merovan::testing

namespace merovan::testing {
namespace {

// The walks that stand for the element-finding queries select what the queries select.
TEST(InstanceQueriesTest, NameWalksSelectWhatTheQueriesSelect) {
  std::mt19937 rng(11);
  const char* names[] = {"message", "a", "b", "X"};
  for (int doc = 0; doc < 300; ++doc) {
    pugi::xml_document d;
    std::vector<pugi::xml_node> nodes = {d};
    for (int i = 0; i < 25; ++i) {
      pugi::xml_node parent = nodes[rng() % nodes.size()];
      nodes.push_back(parent.append_child(names[rng() % 4]));
      if (rng() % 5 == 0) parent.append_child(pugi::node_comment).set_value("c");
    }
    for (pugi::xml_node& n : nodes) {
      if (n != d && rng() % 3 == 0) n.append_attribute("index") = std::to_string(rng() % 3).c_str();
    }
    for (const pugi::xml_node& context : nodes) {
      messages::MessageIndex index;
      pugi::xml_node outermost;
      for (pugi::xml_node a = context.parent(); a; a = a.parent()) {
        if (std::string(a.name()) == "message") outermost = a;
      }
      if (outermost) index.Build(outermost);
      const messages::AttributeTest one{messages::AttributeTest::Kind::kEquals, "index", "1"};
      const messages::AttributeTest any{messages::AttributeTest::Kind::kPresent, "index", {}};
      const messages::AttributeTest starts{messages::AttributeTest::Kind::kStartsWith, "index", "2"};
      for (const char* name : {"a", "X", "message"}) {
        const std::string n = name;
        EXPECT_EQ(messages::ChildNamed(context, name), context.select_node(n.c_str()).node());
        EXPECT_EQ(messages::ChildNamed(context, name, one),
                  context.select_node((n + "[@index = \"1\"]").c_str()).node());
        EXPECT_EQ(messages::ChildNamed(context, name, any), context.select_node((n + "[@index]").c_str()).node());
        EXPECT_EQ(messages::ChildNamed(context, name, starts),
                  context.select_node((n + "[starts-with(@index, \"2\")]").c_str()).node());
        EXPECT_EQ(messages::FirstElementBelow(context, name, one),
                  context.select_node(("(" + n + "[@index = \"1\"]/*)[1]").c_str()).node());
        EXPECT_EQ(messages::SiblingNamed(context, name), context.select_node(("../" + n).c_str()).node());
        const pugi::xml_node anywhere = context.select_node(("ancestor::message//" + n).c_str()).node();
        EXPECT_EQ(messages::InMessageNamed(context, name), anywhere);
        EXPECT_EQ(outermost ? index.Find(name, {}) : pugi::xml_node(), anywhere);
        EXPECT_EQ(outermost ? index.Find(name, one) : pugi::xml_node(),
                  context.select_node(("ancestor::message//" + n + "[@index = \"1\"]").c_str()).node());
      }
    }
  }
}

}  // namespace
}  // namespace merovan::testing
