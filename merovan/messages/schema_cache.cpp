/*
 * Compiles the field elements of one pugixml schema document into cached descriptions and memoizes
 * the lookups the parser makes against that document. SchemaCache::Of hangs one cache on each
 * document under the document's lock, and every member after that takes the cache's own lock_.
 * MessageFor and HeaderMessage find message elements by XPath. Fields turns a parent's field
 * children into a FieldList through Compile and CompileField, which call back into Fields for
 * members and union cases. EnumName and UnionCaseFor match a value by writing it as lower-case
 * "0x" hex text padded to the schema's digit count.
 */
#include "merovan/messages/schema_cache.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <strings.h>

#include "merovan/link/wide_text.h"
#include "merovan/messages/ascii.h"
#include "merovan/messages/schema_text.h"
#include "merovan/parsed_message.h"

namespace merovan::messages {

namespace {

// FormatCode returns the position in this array, so "u8" gives 0 and "derived" 23; CompileField
// compares that position with the FIELD_ kinds, so reordering the array changes every code.
constexpr std::array<const char*, 24> kFormatNames = {
    "u8",     "u16",       "u32",         "u64",        "s8",       "s16",
    "s32",    "s64",       "date",        "string",     "bcd",      "float",
    "enum",   "fieldlist", "ipaddress",   "ipv6address", "macaddress", "dump",
    "padding", "bitfield", "boolean",     "variablelist", "union",   "derived"};

// Drops a namespace prefix, so "xs:field" and "field" both give "field".
std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Only element nodes match, and the name is compared without case, so "FIELD" counts as "field".
bool IsNamed(const pugi::xml_node& node, const char* name) {
  return node.type() == pugi::node_element &&
         strcasecmp(std::string(LocalName(node)).c_str(), name) == 0;
}

// The next sibling that is not a comment, as XMLNodeNext walks.
pugi::xml_node NextSibling(const pugi::xml_node& node) {
  // Only comments are skipped; text and other node types are still returned and then rejected by
  // IsNamed in Compile.
  pugi::xml_node next = node.next_sibling();
  while (next && next.type() == pugi::node_comment) next = next.next_sibling();
  return next;
}

// translate(@value, 'ABCDEF', 'abcdef')
std::string LowerHexLetters(std::string_view value) {
  // Only A to F are lowered, so "0x1A" becomes "0x1a" but "0X1A" keeps its "X" and can never equal
  // a HexKey, which always starts with "0x".
  std::string out(value);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

EnumEntries CollectEntries(const pugi::xml_node& parent) {
  EnumEntries entries;
  for (pugi::xml_node e = parent.child("entry"); e; e = e.next_sibling("entry")) {
    const pugi::xml_attribute name = e.attribute("name");
    // An entry without a name is skipped, and so is one with a name but no value.
    if (!name) continue;
    const pugi::xml_attribute value = e.attribute("value");
    if (value) {
      entries.named.emplace_back(LowerHexLetters(value.value()), CutUtf16(name.value(), 47));
      // The first entry whose value is "default" gives the fallback name, and it also stays in
      // named under the key "default".
      if (!entries.defaultName && std::string_view(value.value()) == "default") {
        entries.defaultName = CutUtf16(name.value(), 47);
      }
    }
  }
  return entries;
}

// "0x%0<K>x" filled with value, as the lookups build their comparison text (a negative K
// left-justifies, as a '-' in the built format would).
struct HexKey {
  // Digits are collected from the low nibble up and then written out in reverse. For example,
  // digits 4 and value 0x1A give "0x001a", digits -4 give "0x1a  ", and digits 0 with value 0 give
  // "0x0".
  HexKey(int digits, std::uint32_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    char hex[8];
    std::size_t n = 0;
    do {
      hex[n++] = kHex[value & 0xF];
      value >>= 4;
    } while (value != 0);
    // Capping the width at 32 keeps "0x", the padding and the at most 8 digits inside the 48-byte
    // text.
    const std::size_t width = static_cast<std::size_t>(std::min(digits < 0 ? -digits : digits, 32));
    const std::size_t pad = width > n ? width - n : 0;
    text[0] = '0';
    text[1] = 'x';
    length = 2;
    if (digits >= 0) length += Fill(length, '0', pad);
    while (n > 0) text[length++] = hex[--n];
    if (digits < 0) length += Fill(length, ' ', pad);
  }
  std::size_t Fill(std::size_t at, char c, std::size_t count) {
    std::fill_n(text + at, count, c);
    return count;
  }
  std::string_view view() const { return {text, length}; }
  char text[48];
  std::size_t length;
};

}  // namespace

// The first character must be an ASCII letter or underscore, and the rest letters, digits, '_',
// '-' or '.'. For example, "a.b-1" passes, while "1a", "a b" and the empty name fail.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  const auto c0 = static_cast<unsigned char>(name[0]);
  if (!(IsAsciiAlpha(c0) || c0 == '_')) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(IsAsciiAlnum(u) || u == '_' || u == '-' || u == '.')) return false;
  }
  return true;
}

// The caller has already cut off the part after the colon. Matching ignores case, so "U16" gives
// 1, and a name not in the table gives FIELD_UNKNOWN.
std::uint32_t FormatCode(std::string_view name) {
  const std::string text(name);
  for (std::size_t i = 0; i < kFormatNames.size(); ++i) {
    if (strcasecmp(text.c_str(), kFormatNames[i]) == 0) return static_cast<std::uint32_t>(i);
  }
  return FIELD_UNKNOWN;
}

const std::u16string* EnumEntries::Find(std::string_view loweredValue) const {
  for (const auto& [value, name] : named) {
    if (value == loweredValue) return &name;
  }
  return nullptr;
}

const std::u16string* EnumName(const FieldDesc& field, std::uint32_t value, std::uint32_t size) {
  // A field that refers to a found named enum uses that enum's digit count; otherwise it uses two
  // digits per byte. For example, size 2 and value 0x1A give the key "0x001a".
  const int digits = field.enumElement ? field.enumDigits : static_cast<int>(2 * size);
  const HexKey key(digits, value);
  // Search order is inline entries, then the named enum, then the inline default, then the enum's
  // default; if none of them matches the result is null.
  if (const auto* name = field.inlineEntries.Find(key.view())) return name;
  if (field.enumElement) {
    if (const auto* name = field.enumElement->Find(key.view())) return name;
  }
  if (field.inlineEntries.defaultName) return &*field.inlineEntries.defaultName;
  if (field.enumElement && field.enumElement->defaultName) return &*field.enumElement->defaultName;
  return nullptr;
}

const UnionCase* UnionCaseFor(const FieldDesc& field, std::uint32_t value) {
  // Cases are tried in schema order. A case without a value has an empty key, which no HexKey can
  // equal, so it can only be reached as the default.
  const HexKey key(field.unionDigits, value);
  for (const UnionCase& c : field.cases) {
    if (c.loweredValue == key.view()) return &c;
  }
  return field.defaultCase >= 0 ? &field.cases[static_cast<std::size_t>(field.defaultCase)] : nullptr;
}

std::shared_ptr<SchemaCache> SchemaCache::Of(xml::DocumentData& doc) {
  // The cache is created on first use under the document's lock and stored without its type, then
  // cast back to SchemaCache.
  std::lock_guard guard(doc.lock);
  if (!doc.schema_cache) doc.schema_cache = std::make_shared<SchemaCache>(doc);
  return std::static_pointer_cast<SchemaCache>(doc.schema_cache);
}

pugi::xml_node SchemaCache::MessageFor(std::uint8_t classByte, std::uint8_t code) {
  std::lock_guard guard(lock_);
  // Class in the high byte and code in the low byte, so class 0x12 with code 0x34 gives 0x1234;
  // the query writes them in upper-case hex.
  const std::uint16_t key = static_cast<std::uint16_t>(classByte << 8 | code);
  auto found = messages_.find(key);
  if (found != messages_.end()) return found->second;
  char query[96];
  std::snprintf(query, sizeof(query),
                "//message[header[class = \"0x%02X\" and code = \"0x%02X\"]]", classByte, code);
  const pugi::xml_node node = xml::SelectFirst(doc_, pugi::xpath_node(doc_.doc), query).node();
  // A miss is cached too, as a null node, so a code absent from the schema is queried only once.
  messages_.emplace(key, node);
  return node;
}

pugi::xml_node SchemaCache::HeaderMessage() {
  std::lock_guard guard(lock_);
  // A null result is kept as well, so a schema without a Header message is searched only once.
  if (!header_) {
    header_ = xml::SelectFirst(doc_, pugi::xpath_node(doc_.doc), "//message[@name = \"Header\"]")
                  .node();
  }
  return *header_;
}

std::shared_ptr<const FieldList> SchemaCache::Fields(pugi::xml_node parent) {
  std::lock_guard guard(lock_);
  // The key is the address of pugixml's internal node, so the compiled list is reused for as long
  // as the document lives.
  auto found = lists_.find(parent.internal_object());
  if (found != lists_.end()) return found->second;
  auto list = Compile(parent);
  lists_.emplace(parent.internal_object(), list);
  return list;
}

const FieldDesc* SchemaCache::Describe(pugi::xml_node field) {
  std::lock_guard guard(lock_);
  auto found = described_.find(field.internal_object());
  if (found != described_.end()) return found->second;
  const FieldDesc* desc = nullptr;
  if (field) {
    // The returned pointer points into the shared FieldList that lists_ keeps alive. Null nodes
    // and fields not found in their parent's list are cached as null.
    for (const FieldDesc& candidate : *Fields(field.parent())) {
      if (candidate.node == field) desc = &candidate;
    }
  }
  described_.emplace(field.internal_object(), desc);
  return desc;
}

const ElementQueries& SchemaCache::ElementQueriesOf(const FieldDesc& field) {
  std::lock_guard guard(lock_);
  // The key is the FieldDesc's address. Each query is null when its text does not compile, and all
  // three stay null when the field has no name.
  auto found = elementQueries_.find(&field);
  if (found != elementQueries_.end()) return found->second;
  auto compile = [](const std::string& text) -> std::unique_ptr<const pugi::xpath_query> {
    try {
      return std::make_unique<const pugi::xpath_query>(text.c_str());
    } catch (const std::exception&) {
      return nullptr;  // a name that cannot stand in a query names no element
    }
  };
  const std::string name = field.node.attribute("name").value();
  ElementQueries queries;
  queries.name = name;
  queries.plainName = IsPlainName(name);
  if (!name.empty()) {
    queries.child = compile(name);
    queries.sibling = compile("../" + name);
    queries.anywhere = compile("ancestor::message//" + name);
  }
  return elementQueries_.emplace(&field, std::move(queries)).first->second;
}

pugi::xpath_node SchemaCache::Select(const pugi::xml_node& context, const std::string& query) {
  if (!context) return {};
  char key[32];
  std::snprintf(key, sizeof(key), "%p", static_cast<void*>(context.internal_object()));
  // The key joins the context node's address and the query text, so the same query from different
  // nodes is cached separately.
  std::string cacheKey = std::string(key) + '|' + query;
  {
    std::lock_guard guard(lock_);
    auto found = selected_.find(cacheKey);
    if (found != selected_.end()) return found->second;
  }
  // The lock is released while the query runs, so two threads may evaluate the same query; emplace
  // then keeps the first result stored.
  pugi::xpath_node result;
  try {
    result = xml::SelectFirst(doc_, pugi::xpath_node(context), query);
  } catch (const XMLEngineError&) {
    // A query that cannot be compiled selects nothing.
  }
  std::lock_guard guard(lock_);
  // Queries filled in with values could grow the cache without bound; start afresh then.
  if (selected_.size() >= kSelectedCapacity) selected_.clear();
  selected_.emplace(std::move(cacheKey), result);
  return result;
}

std::shared_ptr<const FieldList> SchemaCache::Compile(pugi::xml_node parent) {
  auto list = std::make_shared<FieldList>();
  // The children selected by "field", then every following sibling named "field" (in any
  // case). Fields without a format are kept: they make no record, but a bitfield member's
  // width counts whether or not it has one.
  for (pugi::xml_node n = parent.child("field"); n; n = NextSibling(n)) {
    if (!IsNamed(n, "field")) continue;
    const pugi::xml_node next = NextSibling(n);
    list->push_back(CompileField(n, !next || !IsNamed(next, "field")));
  }
  return list;
}

std::shared_ptr<const EnumEntries> SchemaCache::EnumNamed(const std::u16string& name, int* digits) {
  auto found = enums_.find(name);
  if (found == enums_.end()) {
    std::shared_ptr<const EnumEntries> entries;
    // A miss is cached with null entries and 0 digits. The digit count is the length of the first
    // entry's value minus 2, so "0x0001" gives 4, and an enum without entries gives -2.
    int k = 0;
    const std::string utf8 = link::utf16_to_utf8(name);
    // A name holding a double quote cannot appear in the query; no element matches it.
    if (utf8.find('"') == std::string::npos) {
      const pugi::xml_node element =
          xml::SelectFirst(doc_, pugi::xpath_node(doc_.doc), "//enum[@name = \"" + utf8 + "\"]")
              .node();
      if (element) {
        entries = std::make_shared<const EnumEntries>(CollectEntries(element));
        k = static_cast<int>(std::string_view(element.child("entry").attribute("value").value())
                                 .size()) - 2;
      }
    }
    found = enums_.emplace(name, std::make_pair(entries, k)).first;
  }
  *digits = found->second.second;
  return found->second.first;
}

FieldDesc SchemaCache::CompileField(pugi::xml_node node, bool isLast) {
  FieldDesc f;
  f.node = node;
  f.isLast = isLast;
  f.name = CutUtf16(node.attribute("name").value(), 47);
  f.hasFormat = static_cast<bool>(node.attribute("format"));
  // sizeAttr records that the attribute is present and hasSize that it parsed; a size that does
  // not parse leaves size at 0.
  if (const pugi::xml_attribute size = node.attribute("size")) {
    f.sizeAttr = true;
    f.hasSize = xml::ParseNumber(size.value(), &f.size);
    if (!f.hasSize) f.size = 0;
  }
  f.hasDefault = static_cast<bool>(node.attribute("default"));
  if (const pugi::xml_attribute visible = node.attribute("visible")) {
    // Only "false", in any case, hides the field; any other value leaves hidden at its default.
    f.hidden = strcasecmp(visible.value(), "false") == 0;
  }
  // The format is cut to 255 units and split at its first colon: the part before it picks the
  // kind, the part after becomes argument and a 47-unit text (the enum name for FIELD_ENUM).
  const std::u16string format = CutUtf16(node.attribute("format").value(), 255);
  const std::size_t colon = format.find(u':');
  f.kind = FormatCode(link::utf16_to_utf8(format.substr(0, colon)));
  if (colon != std::u16string::npos) {
    f.argument = link::utf16_to_utf8(format.substr(colon + 1));
    f.text = format.substr(colon + 1, 47);
  }

  switch (f.kind) {
    case FIELD_ENUM:
      f.inlineEntries = CollectEntries(node);
      f.enumElement = EnumNamed(f.text, &f.enumDigits);
      break;
    case FIELD_UNION:
      for (pugi::xml_node e = node.child("entry"); e; e = e.next_sibling("entry")) {
        const pugi::xml_attribute value = e.attribute("value");
        // Each union entry becomes a case with its own compiled member list, whether or not it has
        // a value.
        f.cases.push_back({value ? LowerHexLetters(value.value()) : std::string(), Fields(e), e});
      }
      for (std::size_t i = 0; i < f.cases.size(); ++i) {
        const pugi::xml_attribute value = f.cases[i].entry.attribute("value");
        if (value && std::string_view(value.value()) == "default") {
          f.defaultCase = static_cast<std::ptrdiff_t>(i);
          break;
        }
      }
      for (pugi::xml_node e = node.child("entry"); e; e = e.next_sibling("entry")) {
        const pugi::xml_attribute value = e.attribute("value");
        if (value && std::string_view(value.value()) != "default") {
          // The digit width comes from the first non-default value, so "0x01" makes every key two
          // digits.
          f.unionDigits = static_cast<int>(std::string_view(value.value()).size()) - 2;
          break;
        }
      }
      break;
    case FIELD_DERIVED: {
      std::size_t from = 0;
      // The first part is the display format and up to three more become expressions. For example,
      // "%d:a:b:c:d" keeps "%d", then a, b and c, and drops d.
      for (;;) {
        const std::size_t colon = f.argument.find(':', from);
        const std::string part = f.argument.substr(from, colon - from);
        if (from == 0) {
          f.displayFormat = link::utf8_to_utf16(part);
        } else {
          f.expressions.push_back(part);
        }
        if (colon == std::string::npos || f.expressions.size() == 3) break;
        from = colon + 1;
      }
      break;
    }
    case FIELD_DUMP: {
      int element = 0;
      // Only a positive integer is taken as the element size; "0", a negative number or no number
      // leaves dumpElement unchanged.
      if (std::sscanf(f.argument.c_str(), "%d", &element) == 1 && element > 0) {
        f.dumpElement = static_cast<std::uint32_t>(element);
      }
      break;
    }
    default:
      break;
  }
  // These kinds hold nested fields, so their children are compiled through Fields and cached like
  // any other parent.
  if (f.kind == FIELD_FIELDLIST || f.kind == FIELD_BITFIELD || f.kind == FIELD_VARIABLELIST) {
    f.members = Fields(node);
  }
  return f;
}

}  // namespace merovan::messages
