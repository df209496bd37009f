#include "merovan/messages/instance_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "merovan/data_format.h"
#include "merovan/errors.h"
#include "merovan/link/wide_text.h"
#include "merovan/messages/element_parser.h"
#include "merovan/messages/field_alloc.h"
#include "merovan/messages/field_kinds.h"
#include "merovan/messages/schema_query.h"
#include "merovan/messages/schema_text.h"
#include "merovan/platform/address_text.h"
#include "merovan/platform/debugout.h"

namespace merovan::messages {

namespace {

// The most a frame built from an instance holds.
constexpr std::uint32_t kMaxFrameBytes = 8192;
// Value texts are read into buffers of these sizes in bytes (the terminator included).
constexpr std::size_t kLongTextUnits = 8192 / 2 - 1;
constexpr std::size_t kTextUnits = 512 / 2 - 1;
constexpr std::size_t kShortTextUnits = 64 / 2 - 1;
constexpr std::size_t kDerivedUnits = 96 / 2 - 1;

std::string Utf8(std::u16string_view text) { return link::utf16_to_utf8(text); }

// utf8 cut to the units of a UTF-16 buffer.
std::u16string Cut(std::string_view utf8, std::size_t units) { return CutUtf16(utf8, units); }

std::string Decimal(std::int64_t n) { return std::to_string(n); }

// Writes the value as a big-endian number of n bytes (the 32 bits of the value in the last
// four) into bytes.
void BigEndian(std::uint32_t value, std::uint32_t n, BYTE* bytes) {
  std::fill_n(bytes, n, BYTE{0});
  for (std::uint32_t i = 0; i < n && i < 4; ++i) bytes[n - 1 - i] = static_cast<BYTE>(value >> (8 * i));
}

pugi::xml_node FirstChildElement(const pugi::xml_node& node) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return c;
  }
  return {};
}

using TestKind = AttributeTest::Kind;

// The reader's queries with a name from the schema, run by the walks that stand for them when
// the name is plain and by the engine otherwise; query() gives the query's text.
template <typename QueryText>
pugi::xml_node SelectChild(const pugi::xml_node& context, const std::string& name,
                           const AttributeTest& test, QueryText query) {
  if (!context) return {};
  return IsPlainName(name) ? ChildNamed(context, name.c_str(), test) : InstanceQuery(context, query());
}
template <typename QueryText>
pugi::xml_node SelectSibling(const pugi::xml_node& context, const std::string& name, QueryText query) {
  if (!context) return {};
  return IsPlainName(name) ? SiblingNamed(context, name.c_str()) : InstanceQuery(context, query());
}
template <typename QueryText>
pugi::xml_node SelectBelow(const pugi::xml_node& context, const std::string& name,
                           const AttributeTest& test, QueryText query) {
  if (!context) return {};
  return IsPlainName(name) ? FirstElementBelow(context, name.c_str(), test) : InstanceQuery(context, query());
}

pugi::xml_node Evaluate(const std::unique_ptr<const pugi::xpath_query>& query,
                        const pugi::xml_node& context) {
  if (query == nullptr) return {};
  try {
    return query->evaluate_node(context).node();
  } catch (const std::exception&) {
    return {};
  }
}

void Link(PARSEDFIELD** head, PARSEDFIELD** last, PARSEDFIELD* chain) {
  chain->prev = *last;
  if (*last != nullptr) {
    (*last)->next = chain;
  } else {
    *head = chain;
  }
  *last = chain;
  while ((*last)->next != nullptr) *last = (*last)->next;
}

}  // namespace

InstanceReader::InstanceReader(xml::DocumentData& schema)
    : schema_(schema), cache_(SchemaCache::Of(schema)) {}

PARSEDFIELD* InstanceReader::Fail(PARSEDFIELD* f, HRESULT hr) {
  if (SUCCEEDED(status_)) status_ = hr;
  FreeFieldList(f);
  return nullptr;
}

pugi::xml_node InstanceReader::FindElement(const pugi::xml_node& context, const FieldDesc& desc) {
  if (!context) return {};
  const ElementQueries& queries = cache_->ElementQueriesOf(desc);
  if (queries.plainName) {
    const char* name = queries.name.c_str();
    pugi::xml_node found = Child(context, queries.name);
    if (!found) found = SiblingNamed(context, name);
    if (!found) found = InMessage(context, queries.name, {}, "");
    return found;
  }
  pugi::xml_node found = Evaluate(queries.child, context);
  if (!found) found = Evaluate(queries.sibling, context);
  if (!found) found = Evaluate(queries.anywhere, context);
  return found;
}

pugi::xml_node InstanceReader::ChildIndex::Find(std::string_view name) const {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = NameHash(name) & mask;; i = (i + 1) & mask) {
    if (!slots[i]) return {};
    if (name == slots[i].name()) return slots[i];
  }
}

pugi::xml_node InstanceReader::Child(const pugi::xml_node& context, const std::string& name) {
  constexpr std::size_t kIndexedChildren = 8;
  auto found = children_.find(context.internal_object());
  if (found == children_.end()) {
    std::size_t count = 0;
    for (pugi::xml_node c = context.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) ++count;
    }
    if (count < kIndexedChildren) return ChildNamed(context, name.c_str());
    ChildIndex index;
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    index.slots.resize(size);
    for (pugi::xml_node c = context.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      // The first child of each name keeps its slot.
      for (std::size_t i = NameHash(c.name()) & (size - 1);; i = (i + 1) & (size - 1)) {
        if (!index.slots[i]) {
          index.slots[i] = c;
          break;
        }
        if (std::strcmp(index.slots[i].name(), c.name()) == 0) break;
      }
    }
    found = children_.emplace(context.internal_object(), std::move(index)).first;
  }
  return found->second.Find(name);
}

pugi::xml_node InstanceReader::InMessage(const pugi::xml_node& context, const std::string& name,
                                         const AttributeTest& test, const std::string& query) {
  if (!context) return {};
  if (!IsPlainName(name)) return InstanceQuery(context, query);
  // Every `message` ancestor's descendants: those of the outermost hold all the others.
  pugi::xml_node outermost;
  for (pugi::xml_node a = context.parent(); a; a = a.parent()) {
    if (a.type() == pugi::node_element && std::strcmp(a.name(), "message") == 0) outermost = a;
  }
  if (!outermost) return {};
  if (outermost != inMessage_.Message()) inMessage_.Build(outermost);
  return inMessage_.Find(name, test);
}

PARSEDFIELD* InstanceReader::Chain(const pugi::xml_node& s, const pugi::xml_node& i,
                                   bool bitfield, PARSEDFIELD* parent) {
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  std::uint64_t bits = 0;  // a bitfield member's offset: the widths of every member before it
  // The `field` children of s in document order, as "field" and the following siblings select
  // them, compiled once; only elements named exactly "field" count.
  const auto fields = cache_->Fields(s);
  for (const FieldDesc& desc : *fields) {
    if (FAILED(status_)) break;
    if (!IsElementNamed(desc.node, "field")) continue;
    const pugi::xml_node e = FindElement(i, desc);
    PARSEDFIELD* f = NewField();
    if (f == nullptr) {
      status_ = E_OUTOFMEMORY;
      break;
    }
    f->parent = parent;
    PARSEDFIELD* built = Element(e, desc, f, bitfield, 0, i);
    if (built != nullptr) {
      if (bitfield) SetBitOffset(built, static_cast<int>(std::min<std::uint64_t>(bits, INT32_MAX)));
      Link(&head, &last, built);
    }
    if (bitfield) bits += desc.size;
  }
  if (FAILED(status_)) {
    FreeFieldList(head);
    return nullptr;
  }
  return head;
}

PARSEDFIELD* InstanceReader::Element(const pugi::xml_node& e, const FieldDesc& desc,
                                     PARSEDFIELD* f, bool bitfield, std::uint32_t imposed,
                                     const pugi::xml_node& context, Mode mode) {
  if (FAILED(status_)) return Fail(f, status_);
  const pugi::xml_node& s = desc.node;
  SetFieldName(f, desc.name);
  f->kind = desc.kind;
  CopyUnits(desc.text, f->text, kFieldNameUnits);
  f->hidden = desc.hidden ? 1 : 0;

  Source value;
  if (const pugi::xml_attribute attribute = e ? e.attribute("value") : pugi::xml_attribute()) {
    value = {true, attribute.value()};
  } else if (!e && mode != Mode::kEmptyElement) {
    if (const pugi::xml_attribute fallback = s.attribute("default")) value = {true, fallback.value()};
  }

  const std::uint32_t n = imposed != 0 ? imposed : desc.size;
  if (!bitfield && n > kMaxFrameBytes) return Fail(f, E_OUTOFMEMORY);
  f->size = n;
  const std::uint32_t bytes = bitfield ? (n + 7) / 8 : n;
  const bool arrays = !bitfield && mode == Mode::kField;

  PARSEDFIELD* built = nullptr;
  switch (desc.kind) {
    case FIELD_U8:
    case FIELD_S8:
    case FIELD_U16:
    case FIELD_S16:
    case FIELD_U32:
    case FIELD_S32: {
      const std::uint32_t width =
          desc.kind == FIELD_U8 || desc.kind == FIELD_S8 ? 1
          : desc.kind == FIELD_U16 || desc.kind == FIELD_S16 ? 2 : 4;
      if (arrays && n > width) return Array(e, s, desc, f, n / width, n);
      std::uint32_t number = 0;
      if (value.present) xml::ParseNumber(value.text, &number);  // not a number: 0
      // A number without a size is one of its width.
      built = Number(desc, f, number, bitfield ? bytes : n != 0 ? n : width);
      break;
    }
    case FIELD_DATE:
    case FIELD_STRING:
    case FIELD_DUMP:
      built = Text(desc, f, value, bytes);
      break;
    case FIELD_BCD:
      built = Bcd(desc, f, value, bytes);
      break;
    case FIELD_ENUM:
      built = Enumeration(desc, f, value, bytes);
      break;
    case FIELD_BOOLEAN:
      built = Boolean(desc, f, value, bytes);
      break;
    case FIELD_FIELDLIST: {
      PARSEDFIELD* members = Chain(s, e, false, f);
      if (FAILED(status_)) return Fail(f, status_);
      std::uint64_t total = 0;
      for (PARSEDFIELD* m = members; m != nullptr; m = m->next) total += m->size;
      if (arrays && n != 0 && total != 0 && total != n) {
        FreeFieldList(members);
        return Array(e, s, desc, f, static_cast<std::uint32_t>(n / total), n);
      }
      f->kind = FIELD_FIELDLIST;
      f->expanded = 0;
      f->value.pChildren = members;
      f->size = n != 0 ? n : static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
      return f;
    }
    case FIELD_IPADDRESS: {
      BYTE address[4] = {};
      int error = 0;
      if (!platform::Ipv4AddressFromText(Utf8(Cut(value.text, kTextUnits)), address, &error)) {
        char line[64];
        std::snprintf(line, sizeof(line), "WSAStringToAddress error: %d\n", error);
        platform::debug_output(line);
      }
      BYTE* own = OwnBytes(f, address, 4);
      if (own == nullptr) return Fail(f, E_OUTOFMEMORY);
      std::copy_n(address, 4, reinterpret_cast<BYTE*>(&f->value.dwValue));
      f->data = own;
      f->size = n != 0 ? n : 4;
      built = f;
      break;
    }
    case FIELD_MACADDRESS: {
      unsigned octets[6] = {};
      std::sscanf(Utf8(Cut(value.text, kShortTextUnits)).c_str(), "%02X:%02X:%02X:%02X:%02X:%02X",
                  &octets[0], &octets[1], &octets[2], &octets[3], &octets[4], &octets[5]);
      BYTE mac[6];
      for (int k = 0; k < 6; ++k) mac[k] = static_cast<BYTE>(octets[k]);
      BYTE* own = OwnBytes(f, mac, 6);
      if (own == nullptr) return Fail(f, E_OUTOFMEMORY);
      f->value.pbData = own;
      f->data = own;
      f->size = n != 0 ? n : 6;
      built = f;
      break;
    }
    case FIELD_PADDING:
      built = f;
      break;
    case FIELD_BITFIELD: {
      // The members are looked for among the bitfield element's children.
      PARSEDFIELD* members = Chain(s, e ? FirstChildElement(e) : pugi::xml_node(), true, f);
      if (FAILED(status_)) return Fail(f, status_);
      f->kind = FIELD_FIELDLIST;
      f->expanded = 0;
      f->value.pChildren = members;
      // A member's size: the whole bytes completed as the widths are added up in order.
      std::uint32_t bitsSoFar = 0;
      for (PARSEDFIELD* m = members; m != nullptr; m = m->next) {
        bitsSoFar += m->bitSize;
        m->size = bitsSoFar / 8;
        bitsSoFar %= 8;
      }
      return f;
    }
    case FIELD_VARIABLELIST:
      return VariableList(e, s, desc, f);
    case FIELD_UNION:
      return Union(e, s, desc, f, context, value);
    case FIELD_DERIVED:
      CopyUnits(Cut(value.text, kDerivedUnits), f->text, kFieldNameUnits);
      built = f;
      break;
    default:  // u64, s64, float, ipv6address and unknown formats are left out
      FreeField(f);
      return nullptr;
  }
  if (built != nullptr) built->bitSize = bitfield ? n : built->size * 8;
  return built;
}

PARSEDFIELD* InstanceReader::Parse(const FieldDesc& desc, PARSEDFIELD* f, const BYTE* bytes,
                                   std::uint32_t n, bool noArray) {
  BYTE* own = OwnBytes(f, bytes, n);
  if (own == nullptr) return Fail(f, E_OUTOFMEMORY);
  const ParseContext ctx{own + n};
  if (FAILED(ParseElement(ctx, desc, own, f, n, n, noArray))) {
    FreeFieldList(f);
    return nullptr;
  }
  return f;
}

PARSEDFIELD* InstanceReader::Number(const FieldDesc& desc, PARSEDFIELD* f, std::uint32_t value,
                                    std::uint32_t n) {
  BYTE small[16];
  std::vector<BYTE> large;
  BYTE* bytes = small;
  if (n > sizeof(small)) {
    large.resize(n);
    bytes = large.data();
  }
  BigEndian(value, n, bytes);
  return Parse(desc, f, bytes, n, true);
}

PARSEDFIELD* InstanceReader::Text(const FieldDesc& desc, PARSEDFIELD* f, const Source& value,
                                  std::uint32_t n) {
  const std::u16string text = Cut(value.text, kLongTextUnits);
  const auto length = static_cast<std::uint32_t>(FmtStringToData(text.c_str(), nullptr, 0));
  const std::uint32_t size = n != 0 ? n : length;
  if (size > kMaxFrameBytes) return Fail(f, E_OUTOFMEMORY);
  std::vector<BYTE> bytes(size, 0);
  if (text.size() == length) {
    // Plain text: its code-page bytes, parsed as the field's format.
    const std::string narrow = link::wide_to_narrow(text);
    std::copy_n(narrow.begin(), std::min<std::size_t>(narrow.size(), size), bytes.begin());
    return Parse(desc, f, bytes.data(), size, false);
  }
  // Text with escapes: the bytes it stands for, as a dump.
  FmtStringToData(text.c_str(), bytes.data(), size);
  BYTE* own = OwnBytes(f, bytes.data(), size);
  if (own == nullptr) return Fail(f, E_OUTOFMEMORY);
  f->kind = FIELD_DUMP;
  f->value.pbData = own;
  f->data = own;
  f->size = size;
  return f;
}

PARSEDFIELD* InstanceReader::Bcd(const FieldDesc& desc, PARSEDFIELD* f, const Source& value,
                                 std::uint32_t n) {
  const std::u16string text = Cut(value.text, kTextUnits);
  std::u16string digits;
  if (desc.text.empty()) {
    digits = text;  // without a pattern, the value's own digits
  } else {
    // 'N' stands for a digit that is not shown (0), 'Y' for the value's next character; any
    // other pattern character passes over one character of the value.
    std::size_t next = 0;
    for (char16_t c : desc.text) {
      if (c == u'N' || c == u'n') {
        digits += u'0';
      } else if (c == u'Y' || c == u'y') {
        if (next < text.size()) digits += text[next++];
      } else {
        ++next;
      }
    }
  }
  const std::uint32_t room = n != 0 ? n : static_cast<std::uint32_t>((digits.size() + 1) / 2);
  if (room > kMaxFrameBytes) return Fail(f, E_OUTOFMEMORY);
  std::vector<BYTE> bytes(room, 0);
  const int written = write_bcd(bytes.data(), 0, digits.c_str(), static_cast<int>(room * 2));
  // The field keeps its schema size, so a short value cannot move the fields after it.
  const std::uint32_t size = n != 0 ? n : static_cast<std::uint32_t>(written + 1) / 2;
  return Parse(desc, f, bytes.data(), size, false);
}

PARSEDFIELD* InstanceReader::Enumeration(const FieldDesc& desc, PARSEDFIELD* f,
                                         const Source& value, std::uint32_t n) {
  std::uint32_t number = 0;
  // Without a value (no element value and no default) the field is 0, as a number is: left
  // out, it would move every field after it.
  if (value.present && !xml::ParseNumber(value.text, &number)) {
    // An entry name: the field's own entries first, then those of its enumeration.
    const std::string name = Utf8(Cut(value.text, kTextUnits));
    if (!QuotableName(name)) return Fail(f, S_OK);
    const std::string query = "entry[@name = \"" + name + "\"]/@value";
    std::string entryValue;
    bool found = QueryAttribute(schema_, desc.node, query, &entryValue);
    const std::string enumName = Utf8(desc.text);
    if (!found && QuotableName(enumName)) {
      const pugi::xml_node element = Query(schema_, schema_.doc, "//enum[@name = \"" + enumName + "\"]");
      found = QueryAttribute(schema_, element, query, &entryValue);
    }
    if (!found || !xml::ParseNumber(entryValue, &number)) return Fail(f, S_OK);
  }
  return Number(desc, f, number, n);
}

PARSEDFIELD* InstanceReader::Boolean(const FieldDesc& desc, PARSEDFIELD* f, const Source& value,
                                     std::uint32_t n) {
  std::uint32_t number = 0;
  if (value.present && !xml::ParseNumber(value.text, &number)) {
    const std::string_view text = value.text;
    if (!desc.argument.empty()) {
      const std::size_t comma = desc.argument.find(',');
      if (EqualsNoCase(text, std::string_view(desc.argument).substr(0, comma))) {
        number = 1;
      }
    } else if (EqualsNoCase(text, "true")) {
      number = 1;
    }
  }
  return Number(desc, f, number, n);
}

PARSEDFIELD* InstanceReader::Array(const pugi::xml_node& e, const pugi::xml_node& s,
                                   const FieldDesc& desc, PARSEDFIELD* f, std::uint32_t count,
                                   std::uint32_t size) {
  const std::string name = s.attribute("name").value();
  const std::string countText = Decimal(count);
  const pugi::xml_node array =
      InMessage(e, name, {TestKind::kEquals, "count", countText},
                "ancestor::message//" + name + "[@count = \"" + countText + "\"]");
  f->size = size;
  if (!array || count == 0) {
    f->bitSize = size * 8;
    return f;  // its scalar form, without a value
  }
  f->kind = FIELD_FIELDLIST;
  f->expanded = 0;
  SetIndexedName(f, desc.name, count);
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  for (std::uint32_t i = 0; i < count && SUCCEEDED(status_); ++i) {
    PARSEDFIELD* element = NewField();
    if (element == nullptr) {
      status_ = E_OUTOFMEMORY;
      break;
    }
    element->parent = f;
    const std::string index = Decimal(i);
    const pugi::xml_node from = SelectBelow(array, name, {TestKind::kEquals, "index", index}, [&] {
      return "(" + name + "[@index = \"" + index + "\"]/*)[1]";
    });
    PARSEDFIELD* built = Element(from, desc, element, false, size / count, array,
                                 from ? Mode::kElement : Mode::kEmptyElement);
    if (built != nullptr) {
      SetIndexedName(built, desc.name, i);
      Link(&head, &last, built);
    }
  }
  f->value.pChildren = head;
  if (FAILED(status_)) return Fail(f, status_);
  return f;
}

bool InstanceReader::BuildValue(const pugi::xml_node& e, const pugi::xml_node& s,
                                std::uint32_t* value, std::uint32_t* size) {
  const FieldDesc* desc = cache_->Describe(s);
  if (desc == nullptr) return false;
  PARSEDFIELD* f = NewField();
  if (f == nullptr) return false;
  PARSEDFIELD* built = Element(e, *desc, f, false, 0, e.parent(), Mode::kElement);
  const bool number = built != nullptr && IsNumberKind(built->kind);
  if (number) {
    *value = built->value.dwValue;
    *size = built->size;
  }
  FreeFieldList(built);
  return number;
}

PARSEDFIELD* InstanceReader::VariableList(const pugi::xml_node& e, const pugi::xml_node& s,
                                          const FieldDesc& desc, PARSEDFIELD* f) {
  const std::string name = s.attribute("name").value();
  const std::string countName = Utf8(desc.text);
  if (!e || countName.empty()) return Fail(f, S_OK);
  // The element size: the members built once from the first element below the list.
  std::uint64_t element = 0;
  PARSEDFIELD* trial = Chain(s, SelectChild(e, name, {}, [&] { return name + "[1]"; }), false, nullptr);
  for (PARSEDFIELD* m = trial; m != nullptr; m = m->next) element += m->size;
  FreeFieldList(trial);
  if (FAILED(status_)) return Fail(f, status_);
  // The count: the value of the count field's element.
  const pugi::xml_node countElement = InMessage(e, countName, {}, "ancestor::message//" + countName);
  if (!countElement) return Fail(f, S_OK);
  const std::string countElementName = countElement.name();
  const pugi::xml_node countField =
      QuotableName(countElementName)
          ? Query(schema_, s, "ancestor::message//field[@name=\"" + countElementName + "\"]")
          : pugi::xml_node();
  std::uint32_t count = 0, countSize = 0;
  if (!countField || !BuildValue(countElement, countField, &count, &countSize) || count == 0) {
    return Fail(f, status_);
  }
  if (count > kMaxFrameBytes || count * element > kMaxFrameBytes) return Fail(f, E_OUTOFMEMORY);

  f->kind = FIELD_FIELDLIST;
  f->expanded = 0;
  if (count == 1) {
    // One element is no array, as in a parsed message: the list holds the element's members
    // (written either as element 0 or the template, or, as a parsed message's text has them,
    // directly in the list's element).
    pugi::xml_node from = SelectBelow(e, name, {TestKind::kEquals, "index", "0"},
                                      [&] { return "(" + name + "[@index = \"0\"]/*)[1]"; });
    if (!from) {
      from = SelectChild(e, name, {TestKind::kEquals, "index", "Template"},
                         [&] { return name + "[@index = \"Template\"]"; });
    }
    if (!from && !SelectChild(e, name, {TestKind::kPresent, "index", {}},
                              [&] { return name + "[@index]"; })) {
      from = e;
    }
    if (!from) {
      SetLastMVWError(nullptr, MVWERR_INSTANCE_MISSING_ARRAY_ELEMENT);
      return Fail(f, S_OK);
    }
    f->value.pChildren = Chain(s, from, false, f);
    if (FAILED(status_)) return Fail(f, status_);
    f->size = static_cast<std::uint32_t>(element);
    return f;
  }
  SetIndexedName(f, desc.name, count);
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  for (std::uint32_t i = 0; i < count && SUCCEEDED(status_); ++i) {
    const std::string index = Decimal(i);
    pugi::xml_node from = SelectBelow(e, name, {TestKind::kEquals, "index", index}, [&] {
      return "(" + name + "[@index = \"" + index + "\"]/*)[1]";
    });
    if (!from) {
      from = SelectChild(e, name, {TestKind::kEquals, "index", "Template"},
                         [&] { return name + "[@index = \"Template\"]"; });
    }
    if (!from) {
      SetLastMVWError(nullptr, MVWERR_INSTANCE_MISSING_ARRAY_ELEMENT);
      FreeFieldList(head);
      return Fail(f, S_OK);
    }
    PARSEDFIELD* item = NewField();
    if (item == nullptr) {
      status_ = E_OUTOFMEMORY;
      break;
    }
    item->parent = f;
    item->kind = FIELD_FIELDLIST;
    item->size = static_cast<std::uint32_t>(element);
    SetIndexedName(item, desc.name, i);
    item->value.pChildren = Chain(s, from, false, item);
    Link(&head, &last, item);
  }
  f->value.pChildren = head;
  if (FAILED(status_)) return Fail(f, status_);
  f->size = static_cast<std::uint32_t>(count * element);
  return f;
}

PARSEDFIELD* InstanceReader::Union(const pugi::xml_node& e, const pugi::xml_node& s,
                                   const FieldDesc& desc, PARSEDFIELD* f,
                                   const pugi::xml_node& context, const Source& value) {
  const std::string selector = Utf8(desc.text);
  // The selector's element: beside the union's element, else anywhere in the message. Without
  // an element for the union, it is looked for where the union's element was.
  pugi::xml_node selectorElement;
  if (!selector.empty()) {
    selectorElement = e ? SelectSibling(e, selector, [&] { return "../" + selector; })
                        : SelectChild(context, selector, {}, [&] { return selector; });
    if (!selectorElement) {
      selectorElement = InMessage(e ? e : context, selector, {}, "ancestor::message//" + selector);
    }
  }
  const std::string selectorName = selectorElement ? selectorElement.name() : "";
  const pugi::xml_node selectorField =
      selectorElement && QuotableName(selectorName)
          ? Query(schema_, s, "ancestor::message//field[@name=\"" + selectorName + "\"]")
          : pugi::xml_node();
  std::uint32_t v = 0, width = 0;
  if (!selectorField || !BuildValue(selectorElement, selectorField, &v, &width)) {
    return f;  // stays a union record
  }
  char hex[48];
  std::snprintf(hex, sizeof(hex), "0x%0*X", static_cast<int>(std::min<std::uint32_t>(width, 16) * 2), v);
  const std::string decimal = Decimal(static_cast<std::int32_t>(v));

  pugi::xml_node caseElement;
  bool defaultCase = false;
  if (e) {
    // case[starts-with(@value, "V (")], case[@value = "V"], case[@value = "H"], and
    // case[@value="default"], in that order.
    const std::string named = decimal + " (";
    caseElement = ChildNamed(e, "case", {TestKind::kStartsWith, "value", named});
    if (!caseElement) caseElement = ChildNamed(e, "case", {TestKind::kEquals, "value", decimal});
    if (!caseElement) caseElement = ChildNamed(e, "case", {TestKind::kEquals, "value", hex});
    if (!caseElement) {
      caseElement = ChildNamed(e, "case", {TestKind::kEquals, "value", "default"});
      defaultCase = static_cast<bool>(caseElement);
    }
  }
  PARSEDFIELD* fields = nullptr;
  if (caseElement) {
    pugi::xml_node entry = Query(schema_, s, defaultCase ? std::string("entry[@value=\"default\"]")
                                                         : "entry[@value=\"" + std::string(hex) + "\"]");
    // An entry written in other letters or digits, or none for the value: the case the
    // selector chooses when a frame is parsed.
    if (!entry && !defaultCase) {
      if (const UnionCase* chosen = UnionCaseFor(desc, v)) entry = chosen->entry;
    }
    if (entry) fields = Chain(entry, caseElement, false, f->parent);
  } else if (const UnionCase* chosen = UnionCaseFor(desc, v)) {
    // No case element: the chosen case's fields stand in the union's place, as the instance
    // of a parsed message holds them.
    fields = Chain(chosen->entry, context, false, f->parent);
  } else {
    f->kind = FIELD_DERIVED;
    f->size = 0;
    CopyUnits(Cut(value.text, kDerivedUnits), f->text, kFieldNameUnits);
    return f;
  }
  FreeField(f);
  return fields;  // no fields: the union is left out
}

}  // namespace merovan::messages
