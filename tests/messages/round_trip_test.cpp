// The round trip over the sample schema: frames to instance texts and back to the same bytes,
// and trees to frames and back to the same values, over the fixture frames and over generated
// field values of every message whose fields can all be written into a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "merovan/link/xml_document.h"
#include "merovan/message_compose.h"
#include "merovan/message_convert.h"
#include "merovan/message_instance.h"
#include "message_test_util.h"
#include "tests/fixtures/device_settings_frame.h"

namespace merovan::testing {
namespace {

// Copies the whole frame, header included, taking its total length in bytes from limp_len.
std::vector<BYTE> Bytes(const limp_msg* frame) {
  const auto* bytes = reinterpret_cast<const BYTE*>(frame);
  return {bytes, bytes + limp_len(frame)};
}

// A zeroed PARSEDMESSAGE holding only the frame lets DestroyMessage free the frame; its null tree
// pointer leaves nothing else to release.
void Release(limp_msg* frame) {
  PARSEDMESSAGE owner{};
  owner.frame = frame;
  DestroyMessage(&owner);
}

// Frame to text to frame; the bytes that come back, empty when a step fails.
std::vector<BYTE> ThroughText(const std::vector<BYTE>& frame, std::string* text = nullptr) {
  BSTR instance = nullptr;
  // An empty vector marks a failed step, so the caller's comparison against the input frame
  // reports it.
  if (ConvertMessage(reinterpret_cast<const limp_msg*>(frame.data()), &instance) != S_OK) return {};
  if (text != nullptr) *text = Utf8(instance);
  limp_msg* back = nullptr;
  // Passing the BSTR as char16_t text selects the text-to-frame overload; the string is freed
  // before hr is checked, so it is released whether or not that step succeeds.
  const HRESULT hr = ConvertMessage(static_cast<const char16_t*>(instance), &back);
  SysFreeString(instance);
  if (hr != S_OK) return {};
  // The bytes are copied out before Release frees the frame they live in.
  std::vector<BYTE> bytes = Bytes(back);
  Release(back);
  return bytes;
}

// Name and value of every leaf, in order: numbers as numbers, bytes as bytes. Derived fields
// and the header fields that framing sets (markers, length, checksum) are left out.
std::string Leaves(const PARSEDFIELD* f) {
  // Names are matched exactly at any depth, so a field deeper in the tree with one of these names
  // is skipped too.
  static const std::set<std::string> kFramed = {"Start", "Length", "End", "Checksum"};
  std::string out;
  for (; f != nullptr; f = f->next) {
    const std::string name = Name(f);
    // Lists add no value of their own; their children's leaves are wrapped in braces, so the
    // nesting takes part in the comparison.
    if (f->kind == FIELD_FIELDLIST) {
      out += name + "{" + Leaves(f->value.pChildren) + "}";
      continue;
    }
    // Skipped fields also add no trailing space.
    if (f->kind == FIELD_DERIVED || kFramed.count(name) != 0) continue;
    char number[16];
    switch (f->kind) {
      case FIELD_STRING:
      case FIELD_DATE:
      case FIELD_DUMP:
      case FIELD_MACADDRESS:
      case FIELD_BCD: {
        // BCD digits are read from f->data and the other byte kinds from value.pbData; a null
        // pointer prints just "name=".
        const BYTE* bytes = f->kind == FIELD_BCD ? f->data : f->value.pbData;
        out += name + "=";
        // MAC addresses always print 6 bytes; the other kinds print size bytes, e.g. a 3-byte
        // string "abc" gives "Name=616263 ".
        const DWORD n = f->kind == FIELD_MACADDRESS ? 6 : f->size;
        for (DWORD i = 0; i < n && bytes != nullptr; ++i) {
          std::snprintf(number, sizeof(number), "%02X", bytes[i]);
          out += number;
        }
        break;
      }
      case FIELD_PADDING:
        // Padding compares only its size, e.g. a 4-byte pad prints "Pad#4".
        std::snprintf(number, sizeof(number), "%u", f->size);
        out += name + "#" + number;
        break;
      default:
        // Remaining kinds print dwValue in hex, e.g. a u16 holding 256 prints "Count=100".
        std::snprintf(number, sizeof(number), "%X", f->value.dwValue);
        out += name + "=" + number;
        break;
    }
    out += " ";
  }
  return out;
}

// Instances of a message of the sample schema with random values of every field, in the text
// forms the reader takes.
class ValueGenerator {
 public:
  // choices_ maps a selector's field name to the values it may take: each union entry whose value
  // parses as a number, plus 0x7F; entries such as "default" are left out.
  ValueGenerator(const pugi::xml_node& message, unsigned seed) : message_(message), rng_(seed) {
    // Selectors of unions choose among their cases, count fields stay small.
    for (pugi::xpath_node u : message_.select_nodes("descendant::field[starts-with(@format, 'union:')]")) {
      const std::string selector = Argument(u.node());
      for (pugi::xml_node e = u.node().child("entry"); e; e = e.next_sibling("entry")) {
        std::uint32_t v = 0;
        if (xml::ParseNumber(e.attribute("value").value(), &v)) choices_[selector].push_back(v);
      }
      choices_[selector].push_back(0x7F);
    }
    for (pugi::xpath_node l : message_.select_nodes("descendant::field[starts-with(@format, 'variablelist:')]")) {
      // Count fields of variable lists take only 0 to 3, replacing any union choices recorded
      // under the same name.
      choices_[Argument(l.node())] = {0, 1, 2, 3};
    }
  }

  // The first call with a null buffer only reports the size in bytes; the buffer then gets one
  // extra char16_t and the capacity two extra bytes for the terminator.
  std::string Instance() {
    DWORD size = 0;
    const std::u16string name = Wide(message_.attribute("name").value());
    InstantiateMessageSchema(name.c_str(), nullptr, &size);
    std::u16string text(size / 2 + 1, u'\0');
    DWORD capacity = size + 2;
    InstantiateMessageSchema(name.c_str(), text.data(), &capacity);
    pugi::xml_document doc;
    doc.load_string(Utf8(text.c_str()).c_str());
    pugi::xml_node root = doc.child("message");
    // Only User_Defined, Route and Sequence get random header values; other header elements keep
    // what the template gives.
    root.append_child("User_Defined").append_attribute("value") = Hex(Random(0xFFFF)).c_str();
    for (pugi::xml_node h = root.child("Header").first_child(); h; h = h.next_sibling()) {
      const std::string field = h.name();
      if (field == "Route" || field == "Sequence") h.append_attribute("value") = Hex(Random(0xFF)).c_str();
    }
    Fill(root);
    std::ostringstream out;
    // format_raw writes the text without indentation or line breaks.
    doc.save(out, "", pugi::format_raw);
    return out.str();
  }

 private:
  // With no colon, find returns npos and npos + 1 wraps to 0, so the whole format string comes
  // back.
  static std::string Argument(const pugi::xml_node& field) {
    const std::string format = field.attribute("format").value();
    return format.substr(format.find(':') + 1);
  }
  // Both ends are included, so Random(1) is a coin flip.
  std::uint32_t Random(std::uint32_t max) {
    return std::uniform_int_distribution<std::uint32_t>(0, max)(rng_);
  }
  static std::string Hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", v);
    return text;
  }
  // n bytes in the escaped form; text bytes are printable, the backslash among them.
  std::string Escaped(std::size_t n, bool text) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(text ? 0x20 + Random(0x5E) : Random(0xFF));
      // Bytes outside 0x20..0x7E, and the backslash itself, are written as a backslash and two hex
      // digits, e.g. 0x0A becomes "\0A" and a backslash "\5C".
      if (b >= 0x20 && b <= 0x7E && b != '\\') {
        out += static_cast<char>(b);
      } else {
        char escape[4];
        std::snprintf(escape, sizeof(escape), "\\%02X", b);
        out += escape;
      }
    }
    return out;
  }

  // Header and User_Defined elements are skipped; case elements and switch elements are walked
  // into but never set themselves; other parents recurse, and each leaf is looked up by name.
  void Fill(const pugi::xml_node& element) {
    for (pugi::xml_node x = element.first_child(); x; x = x.next_sibling()) {
      const std::string name = x.name();
      if (name == "Header" || name == "User_Defined" || name == "case" || x.attribute("switch")) {
        if (name == "case" || x.attribute("switch")) Fill(x);
        continue;
      }
      if (x.first_child()) {
        Fill(x);
        continue;
      }
      // The first schema field with that name in document order is used, so fields sharing a name
      // all get values built from that one definition.
      const pugi::xpath_node field =
          message_.select_node(("descendant::field[@name = '" + name + "']").c_str());
      if (field) Set(x, field.node());
    }
  }

  void Set(pugi::xml_node x, const pugi::xml_node& field) {
    const std::string name = field.attribute("name").value();
    const std::string format = field.attribute("format").value();
    const std::string kind = format.substr(0, format.find(':'));
    const std::string argument = format.find(':') == std::string::npos ? "" : Argument(field);
    std::uint32_t size = 0;
    xml::ParseNumber(field.attribute("size").value(), &size);
    // Bitfield members give their size in bits and other fields in bytes, e.g. size 2 gives mask
    // 0xFFFF, but size 3 inside a bitfield gives 0x7.
    const bool member = field.parent().attribute("format").value() == std::string("bitfield");
    const std::uint32_t bits = member ? size : size * 8;
    // Sizes of 32 bits or more take the full mask, since shifting 1u by 32 is undefined.
    const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    std::string value;
    // Selector and count fields take a value from their choices whatever their kind, except
    // booleans.
    if (choices_.count(name) != 0 && kind != "boolean") {  // a boolean's text is 1 or 0 anyway
      const auto& options = choices_[name];
      value = Hex(options[Random(static_cast<std::uint32_t>(options.size() - 1))]);
    } else if (kind == "u8" || kind == "u16" || kind == "u32" || kind == "enum") {
      // Unsigned values are written at random as hex or decimal text.
      value = Random(1) == 0 ? Hex(Random(0xFFFFFFFF) & mask) : std::to_string(Random(0xFFFFFFFF) & mask);
    } else if (kind == "s8" || kind == "s16" || kind == "s32") {
      // The value is shifted to centre on zero, e.g. s8 has mask 0xFF and spans -128..127; at 32
      // bits a raw random int32 is used instead.
      const auto v = static_cast<std::int32_t>(Random(0xFFFFFFFF) & mask) -
                     static_cast<std::int32_t>(mask / 2 + 1);
      value = std::to_string(bits >= 32 ? static_cast<std::int32_t>(Random(0xFFFFFFFF)) : v);
    } else if (kind == "boolean") {
      // Half the time 0 or 1 is written; otherwise "TRUE" or "false" without an argument, or with
      // one the text before the comma for true and after it for false.
      const std::uint32_t v = Random(1);
      const std::size_t comma = argument.find(',');
      if (Random(1) == 0) {
        value = std::to_string(v);
      } else if (argument.empty()) {
        value = v != 0 ? "TRUE" : "false";
      } else {
        value = v != 0 ? argument.substr(0, comma) : argument.substr(comma + 1);
      }
    } else if (kind == "string") {
      // Strings get 0 to size printable bytes.
      value = Escaped(Random(size), true);
    } else if (kind == "date" || kind == "dump") {
      // Dates and dumps of size 0 get 0 to 8 bytes.
      value = Escaped(size != 0 ? size : Random(8), false);
    } else if (kind == "bcd") {
      static constexpr char kHex[] = "0123456789ABCDEF";
      // Each Y becomes a random hex digit, each N is dropped and other characters are copied, e.g.
      // pattern "YY-N" may give "3F-"; without an argument there are size * 2 Ys.
      const std::string pattern = argument.empty() ? std::string(size * 2, 'Y') : argument;
      for (char c : pattern) {
        if (c == 'Y') value += kHex[Random(15)];
        else if (c != 'N') value += c;
      }
    } else if (kind == "ipaddress") {
      value = std::to_string(Random(255)) + "." + std::to_string(Random(255)) + "." +
              std::to_string(Random(255)) + "." + std::to_string(Random(255));
    } else if (kind == "macaddress") {
      char mac[24];
      std::snprintf(mac, sizeof(mac), "%02X:%02X:%02X:%02X:%02X:%02X", Random(255), Random(255),
                    Random(255), Random(255), Random(255), Random(255));
      value = mac;
    } else {
      return;  // padding, derived: nothing to give
    }
    // Removing first leaves one value attribute even when the template already gave one.
    x.remove_attribute("value");
    x.append_attribute("value") = value.c_str();
  }

  pugi::xml_node message_;
  std::mt19937 rng_;
  std::map<std::string, std::vector<std::uint32_t>> choices_;
};

class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitMessageParser(), S_OK); }
};

TEST_F(RoundTripTest, FixtureFramesComeBackByteForByte) {
  // Presence bytes and 16-byte versions of channel 1, channel 2 (absent) and the controller.
  std::vector<BYTE> versions(51, 0);
  versions[0] = 1;
  std::copy_n("P1 2.05", 7, versions.begin() + 1);
  versions[34] = 1;
  std::copy_n("CTL 3.00", 8, versions.begin() + 35);
  const std::vector<std::vector<BYTE>> frames = {
      Frame(0x05, 0x02, fixtures::DeviceSettingsPayload()),
      Frame(0x00, 0x06, versions),
      Frame(0x04, 0x04, versions),
      Frame(0x02, 0x01, {0, 0, 0x10, 0, 0, 1, 0, 3, 0x2A, 'a', 0, 0xFF}),
      Frame(0x00, 0x12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 192, 168, 40, 9, 255, 255, 255, 0}),
      Frame(0x00, 0x03, {0x05, 0x07}),
      Frame(0x00, 0x08, {}),
  };
  // On a mismatch the intermediate text is printed.
  for (const std::vector<BYTE>& frame : frames) {
    std::string text;
    EXPECT_EQ(ThroughText(frame, &text), frame) << text;
  }
}

TEST_F(RoundTripTest, GeneratedValuesOfEveryComposableMessage) {
  const IXMLDOMDocument2Ptr schema = LookupProtocolXMLDocument(0);
  ASSERT_TRUE(schema);
  int messages = 0;
  // Only messages with a header element are tried.
  for (pugi::xpath_node m : schema.data()->doc.select_nodes("//message[header]")) {
    // Fields of these formats are neither written into instance texts nor composed.
    if (m.node().select_node("descendant::field[@format = 'u64' or @format = 's64' or "
                             "@format = 'float' or @format = 'ipv6address']")) {
      // Skipped messages are not counted.
      continue;
    }
    ++messages;
    const std::string name = m.node().attribute("name").value();
    // Each message gets a fixed seed from its position, so a failing instance repeats on every
    // run.
    ValueGenerator generator(m.node(), 20261214u + static_cast<unsigned>(messages));
    for (int round = 0; round < 25; ++round) {
      const std::string instance = generator.Instance();
      PARSEDMESSAGE built{};
      ASSERT_EQ(CreateMerovanBinaryMessage(Wide(instance).c_str(), &built), S_OK) << instance;
      limp_msg* frame = nullptr;
      ASSERT_EQ(ConvertMessage(&built, &frame), S_OK) << instance;
      const std::vector<BYTE> bytes = Bytes(frame);
      // Frame, text, frame: the same bytes.
      std::string text;
      EXPECT_EQ(ThroughText(bytes, &text), bytes) << name << "\n" << instance << "\n" << text;
      // Tree, frame, tree: the same values.
      PARSEDMESSAGE parsed{};
      ASSERT_EQ(ParseMessage(frame, &parsed), S_OK);
      EXPECT_EQ(Utf8(parsed.name), name);
      // Comparing leaf strings checks the values survive composing and parsing, apart from the
      // skipped header and derived fields.
      EXPECT_EQ(Leaves(parsed.fields), Leaves(built.fields)) << instance;
      FreeFieldList(parsed.fields);
      FreeFieldList(built.fields);
      Release(frame);
    }
  }
  // Requiring at least 15 messages keeps the format filter from passing the test by skipping most
  // of the schema.
  EXPECT_GE(messages, 15);
}

}  // namespace
}  // namespace merovan::testing
