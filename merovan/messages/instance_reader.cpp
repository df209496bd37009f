// The instance reader: how it finds elements and builds the fields of a list, and the values
// of the scalar formats. Lists, arrays, bitfields, variable lists and unions: instance_lists.cpp.
#include "merovan/messages/instance_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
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
#include "merovan/platform/errorinfo.h"

namespace merovan::messages {

namespace {

// The most records parsing an 8192-byte frame gives: a byte of eight one-bit members in a
// bitfield that is an element of a list makes ten.
constexpr std::uint64_t kMaxRecords = InstanceReader::kMaxFrameBytes * 10 + 1024;
// Value texts are read into buffers of these sizes in bytes (the terminator included).
constexpr std::size_t kLongTextUnits = 8192 / 2 - 1;
constexpr std::size_t kTextUnits = 512 / 2 - 1;
constexpr std::size_t kShortTextUnits = 64 / 2 - 1;
constexpr std::size_t kDerivedUnits = 96 / 2 - 1;

thread_local std::vector<std::string> t_notes;

void Note(std::string text) {
  if (t_notes.size() < 64) t_notes.push_back(std::move(text));
}

std::string Utf8(std::u16string_view text) { return link::utf16_to_utf8(text); }

// utf8 cut to the units of a UTF-16 buffer.
std::u16string Cut(std::string_view utf8, std::size_t units) { return CutUtf16(utf8, units); }

// The value big-endian in the first min(n, 4) of n bytes, the rest zero: what parsing reads
// a number, an enumeration or a boolean from.
void BigEndian(std::uint32_t value, std::uint32_t n, BYTE* bytes) {
  std::fill_n(bytes, n, BYTE{0});
  const std::uint32_t k = std::min<std::uint32_t>(n, 4);
  for (std::uint32_t i = 0; i < k; ++i) bytes[k - 1 - i] = static_cast<BYTE>(value >> (8 * i));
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

// The width of a number or address, or a dump's element size; 0 for other formats.
std::uint32_t Width(const FieldDesc& desc) {
  return desc.kind == FIELD_DUMP ? desc.dumpElement : NaturalSize(desc.kind);
}

}  // namespace

void InstanceReader::Link(PARSEDFIELD** head, PARSEDFIELD** last, PARSEDFIELD* chain) {
  chain->prev = *last;
  if (*last != nullptr) {
    (*last)->next = chain;
  } else {
    *head = chain;
  }
  *last = chain;
  while ((*last)->next != nullptr) *last = (*last)->next;
}

std::string InstanceReader::ElementName(const FieldDesc& desc) { return Utf8(desc.name); }

std::vector<std::string> TakeInstanceNotes() { return std::exchange(t_notes, {}); }

InstanceReader::InstanceReader(xml::DocumentData& schema)
    : schema_(schema), cache_(SchemaCache::Of(schema)) {
  t_notes.clear();
}

PARSEDFIELD* InstanceReader::Fail(PARSEDFIELD* f, HRESULT hr) {
  if (SUCCEEDED(status_)) status_ = hr;
  FreeFieldList(f);
  return nullptr;
}

PARSEDFIELD* InstanceReader::NewRecord() {
  if (FAILED(status_)) return nullptr;
  if (++records_ > kMaxRecords) {
    status_ = E_OUTOFMEMORY;
    return nullptr;
  }
  PARSEDFIELD* f = NewField();
  if (f == nullptr) status_ = E_OUTOFMEMORY;
  return f;
}

bool InstanceReader::Spend(std::uint64_t bytes) {
  bytes_ += bytes;
  if (bytes_ <= kMaxFrameBytes) return true;
  if (SUCCEEDED(status_)) status_ = E_OUTOFMEMORY;
  return false;
}

InstanceReader::Children::Named* InstanceReader::Children::Find(std::string_view name) {
  for (Named& n : named) {
    if (n.name.size() == name.size() && n.name == name) return &n;
  }
  return nullptr;
}

InstanceReader::Children& InstanceReader::ChildrenOf(const pugi::xml_node& context) {
  if (context.internal_object() == lastContext_) return *lastChildren_;
  auto found = children_.find(context.internal_object());
  if (found == children_.end()) {
    Children children;
    for (pugi::xml_node c = context.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (Children::Named* n = children.Find(c.name())) {
        n->more.push_back(c);
      } else {
        children.named.push_back({c.name(), c, {}, 0});
      }
    }
    found = children_.emplace(context.internal_object(), std::move(children)).first;
  }
  lastContext_ = context.internal_object();
  lastChildren_ = &found->second;
  return found->second;
}

pugi::xml_node InstanceReader::Peek(const pugi::xml_node& context, std::string_view name) {
  if (!context || name.empty()) return {};
  const Children::Named* n = ChildrenOf(context).Find(name);
  return n != nullptr && n->taken < n->Count() ? n->At(n->taken) : pugi::xml_node();
}

pugi::xml_node InstanceReader::Take(const pugi::xml_node& context, std::string_view name) {
  if (!context || name.empty()) return {};
  Children::Named* n = ChildrenOf(context).Find(name);
  if (n == nullptr || n->taken >= n->Count()) return {};
  if (trials_ > 0) journal_.emplace_back(n, n->taken);
  return n->At(n->taken++);
}

std::size_t InstanceReader::BeginTrial() {
  ++trials_;
  return journal_.size();
}

void InstanceReader::EndTrial(std::size_t mark) {
  while (journal_.size() > mark) {
    journal_.back().first->taken = journal_.back().second;
    journal_.pop_back();
  }
  --trials_;
}

pugi::xml_node InstanceReader::FindElement(const pugi::xml_node& context, const FieldDesc& desc) {
  if (!context || desc.name.empty()) return {};
  const std::string name = ElementName(desc);
  if (pugi::xml_node taken = Take(context, name)) return taken;
  // Not among the context's children: where the system also looks (these are not taken).
  if (IsPlainName(name)) {
    pugi::xml_node found = SiblingNamed(context, name.c_str());
    if (!found) found = InMessage(context, name, {}, "");
    return found;
  }
  const ElementQueries& queries = cache_->ElementQueriesOf(desc);
  pugi::xml_node found = Evaluate(queries.sibling, context);
  if (!found) found = Evaluate(queries.anywhere, context);
  return found;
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
                                   PARSEDFIELD* parent, Room room, std::uint64_t* used) {
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  std::uint64_t taken = 0;
  // The `field` children of s in document order, as parsing walks them.
  const auto fields = cache_->Fields(s);
  for (std::size_t k = 0; k < fields->size() && SUCCEEDED(status_); ++k) {
    const FieldDesc& desc = (*fields)[k];
    if (!desc.hasFormat) continue;  // no format: no record, no bytes
    const Room rest{room.bounded, room.bounded ? room.left - taken : 0};
    if (desc.kind == FIELD_UNION) {
      if (PARSEDFIELD* chain = Union(*fields, k, i, parent, last, rest)) {
        // A union that stays a union record takes no bytes, as parsing takes none for it (the
        // record's size makes the message refuse to compose).
        for (PARSEDFIELD* c = chain; c != nullptr; c = c->next) {
          if (c->kind != FIELD_UNION) taken += c->size;
        }
        Link(&head, &last, chain);
      }
      continue;
    }
    // The size parsing would give the field; a field without size at the end of a list of a
    // known size takes what is left of it.
    const bool takesRest = desc.isLast && !desc.sizeAttr && desc.kind != FIELD_FIELDLIST &&
                           desc.kind != FIELD_VARIABLELIST;
    Sizing sizing;
    sizing.declared = takesRest && rest.bounded ? rest.left : desc.size;
    if (rest.bounded && sizing.declared > 0 && rest.left == 0) continue;  // left out, as parsing does
    sizing.size = rest.bounded ? std::min(sizing.declared, rest.left) : sizing.declared;
    sizing.room = rest;
    PARSEDFIELD* f = NewRecord();
    if (f == nullptr) break;
    f->parent = parent;
    f->prev = last;
    if (desc.kind == FIELD_VARIABLELIST && sizing.declared == 0) {
      // The count: the nearest earlier field of the count's name among the records built, as
      // parsing finds it. Without one (or with 0) the list is absent and takes no element.
      f->kind = FIELD_FIELDLIST;
      PARSEDFIELD detached;
      const PARSEDFIELD* counter = FindReferencedField(ParseContext{nullptr}, nullptr, 0, nullptr,
                                                       0, f, desc.text.c_str(), &detached);
      if (counter == nullptr || counter->value.dwValue == 0) {
        FreeField(f);
        continue;
      }
      sizing.count = counter->value.dwValue;
    }
    const pugi::xml_node e = FindElement(i, desc);
    PARSEDFIELD* built = Element(e, desc, f, sizing, Mode::kField);
    if (built != nullptr) {
      for (PARSEDFIELD* c = built; c != nullptr; c = c->next) taken += c->size;
      Link(&head, &last, built);
    }
  }
  if (FAILED(status_)) {
    FreeFieldList(head);
    return nullptr;
  }
  if (used != nullptr) *used = taken;
  return head;
}

bool InstanceReader::ReadNumber(const FieldDesc& desc, std::string_view text, std::uint32_t bits,
                                std::uint32_t* value) {
  if (!xml::ParseNumber(text, value)) {
    if (!text.empty()) Note("field " + ElementName(desc) + ": \"" + std::string(text) + "\" is not a number");
    return false;
  }
  // Out of range for its bits, read as unsigned or as signed (the value is cut to them).
  std::string upper(text.substr(0, 40));
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  long long wide = 0;
  const char* start = upper.c_str();
  if (upper.rfind("0X", 0) == 0 && upper.size() > 2 && std::isxdigit(static_cast<unsigned char>(upper[2]))) {
    wide = static_cast<long long>(std::strtoull(start + 2, nullptr, 16));
  } else {
    wide = std::strtoll(start, nullptr, 10);
  }
  const std::uint32_t b = std::min<std::uint32_t>(bits, 63);
  const long long high = (1LL << b) - 1;
  const long long low = b == 0 ? 0 : -(1LL << (b - 1));
  if (b > 0 && (wide > high || wide < low)) {
    Note("field " + ElementName(desc) + ": " + std::string(text) + " does not fit in " +
         std::to_string(bits) + " bits");
  }
  return true;
}

PARSEDFIELD* InstanceReader::Element(const pugi::xml_node& e, const FieldDesc& desc,
                                     PARSEDFIELD* f, const Sizing& sizing, Mode mode) {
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

  std::uint64_t size = sizing.size;
  if (size > kMaxFrameBytes) return Fail(f, E_OUTOFMEMORY);
  f->size = static_cast<std::uint32_t>(size);
  const std::uint32_t n = static_cast<std::uint32_t>(size);

  PARSEDFIELD* built = nullptr;
  switch (desc.kind) {
    case FIELD_U8:
    case FIELD_S8:
    case FIELD_U16:
    case FIELD_S16:
    case FIELD_U32:
    case FIELD_S32:
    case FIELD_IPADDRESS:
    case FIELD_IPV6ADDRESS:
    case FIELD_MACADDRESS:
    case FIELD_DUMP: {
      const std::uint32_t width = Width(desc);
      std::uint64_t declared = sizing.declared;
      if (mode == Mode::kField && declared == 0 && width != 0) {
        // Without a size, the text gives it: an array of count elements, or one value of the
        // field's width (a dump's text gives its own length).
        std::uint32_t count = 0;
        if (e && e.attribute("count") && xml::ParseNumber(e.attribute("count").value(), &count)) {
          declared = std::uint64_t{count} * width;
          if (declared > kMaxFrameBytes) return Fail(f, E_OUTOFMEMORY);
          size = sizing.room.bounded ? std::min(declared, sizing.room.left) : declared;
          return Array(e, desc, f, size, width);
        }
        if (desc.kind != FIELD_DUMP) {
          size = sizing.room.bounded ? std::min<std::uint64_t>(width, sizing.room.left) : width;
          if (size == 0) return Fail(f, S_OK);
          f->size = static_cast<std::uint32_t>(size);
        }
      } else if (mode == Mode::kField && width != 0 && width != declared) {
        return Array(e, desc, f, size, width);
      }
      const std::uint32_t bytes = static_cast<std::uint32_t>(size);
      if (desc.kind == FIELD_DUMP) {
        built = Text(desc, f, value, bytes);
      } else if (desc.kind == FIELD_IPADDRESS || desc.kind == FIELD_IPV6ADDRESS ||
                 desc.kind == FIELD_MACADDRESS) {
        built = Address(desc, f, value, bytes);
      } else {
        std::uint32_t number = 0;
        if (value.present) ReadNumber(desc, value.text, bytes * 8, &number);  // not a number: 0
        built = Number(desc, f, number, bytes);
      }
      break;
    }
    case FIELD_DATE:
    case FIELD_STRING:
      built = Text(desc, f, value, n);
      break;
    case FIELD_BCD:
      built = Bcd(desc, f, value, n);
      break;
    case FIELD_ENUM:
      built = Enumeration(desc, f, value, n);
      break;
    case FIELD_BOOLEAN:
      built = Boolean(desc, f, value, n);
      break;
    case FIELD_FIELDLIST:
      return List(e, desc, f, sizing);
    case FIELD_BITFIELD:
      return Bits(e, desc, f, size);
    case FIELD_VARIABLELIST:
      return VariableList(e, desc, f, sizing);
    case FIELD_DERIVED:
      // The text it showed; its bytes (a derived field with a size) are not in the text.
      CopyUnits(Cut(value.text, kDerivedUnits), f->text, kFieldNameUnits);
      built = f;
      break;
    case FIELD_PADDING:
      built = f;
      break;
    default:
      // u64, s64, float and unknown formats keep their size and no value: a message holding
      // one does not compose, as its parsed tree does not.
      built = f;
      break;
  }
  if (built != nullptr && !Spend(built->size)) return Fail(built, status_);
  if (built != nullptr) built->bitSize = built->size * 8;
  return built;
}

PARSEDFIELD* InstanceReader::Parse(const FieldDesc& desc, PARSEDFIELD* f, const BYTE* bytes,
                                   std::uint32_t n, bool noArray) {
  if (n == 0) {
    // No bytes: the field's record of size 0, as parsing makes it.
    f->size = 0;
    f->value.dwValue = 0;
    return f;
  }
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
  std::vector<BYTE> bytes(std::max<std::uint32_t>(n, 1));
  BigEndian(value, n, bytes.data());
  return Parse(desc, f, bytes.data(), n, true);
}

PARSEDFIELD* InstanceReader::Address(const FieldDesc& desc, PARSEDFIELD* f, const Source& value,
                                     std::uint32_t n) {
  BYTE bytes[16] = {};
  std::size_t length = 4;
  if (desc.kind == FIELD_IPADDRESS) {
    int error = 0;
    if (!platform::Ipv4AddressFromText(Utf8(Cut(value.text, kTextUnits)), bytes, &error)) {
      char line[64];
      std::snprintf(line, sizeof(line), "WSAStringToAddress error: %d\n", error);
      platform::debug_output(line);
      if (value.present) Note("field " + ElementName(desc) + ": \"" + std::string(value.text) + "\" is not an IPv4 address");
    }
  } else if (desc.kind == FIELD_MACADDRESS) {
    length = 6;
    unsigned octets[6] = {};
    const int read = std::sscanf(Utf8(Cut(value.text, kShortTextUnits)).c_str(),
                                 "%02X:%02X:%02X:%02X:%02X:%02X", &octets[0], &octets[1],
                                 &octets[2], &octets[3], &octets[4], &octets[5]);
    if (read != 6 && value.present) Note("field " + ElementName(desc) + ": \"" + std::string(value.text) + "\" is not a MAC address");
    for (int k = 0; k < 6; ++k) bytes[k] = static_cast<BYTE>(octets[k]);
  } else {
    length = 16;  // kept without a value: such a field does not compose
  }
  // Parsed from the whole address, then cut to the field's size, as a cut address is.
  BYTE* own = OwnBytes(f, bytes, length);
  if (own == nullptr) return Fail(f, E_OUTOFMEMORY);
  const ParseContext ctx{own + length};
  if (FAILED(ParseElement(ctx, desc, own, f, static_cast<std::uint32_t>(length), length, true))) {
    FreeFieldList(f);
    return nullptr;
  }
  f->size = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(length));
  return f;
}

PARSEDFIELD* InstanceReader::Text(const FieldDesc& desc, PARSEDFIELD* f, const Source& value,
                                  std::uint32_t n) {
  const std::u16string text = Cut(value.text, kLongTextUnits);
  const auto length = static_cast<std::uint32_t>(FmtStringToData(text.c_str(), nullptr, 0));
  const std::uint32_t size = n != 0 ? n : length;
  if (size > kMaxFrameBytes) return Fail(f, E_OUTOFMEMORY);
  if (length > size) Note("field " + ElementName(desc) + ": the text is longer than its " + std::to_string(size) + " bytes");
  std::vector<BYTE> bytes(std::max<std::uint32_t>(size, 1), 0);
  if (text.size() == length) {
    // Plain text: its code-page bytes, parsed as the field's format.
    const std::string narrow = link::wide_to_narrow(text);
    std::copy_n(narrow.begin(), std::min<std::size_t>(narrow.size(), size), bytes.begin());
    return Parse(desc, f, bytes.data(), size, true);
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
  // Without a size, the digits a value gives make its bytes; a pattern's digits do not (its
  // 'N' digits are none of the value's), as the system packs them into no bytes.
  const std::uint32_t room =
      n != 0 ? n : desc.text.empty() ? static_cast<std::uint32_t>((digits.size() + 1) / 2) : 0;
  if (room > kMaxFrameBytes) return Fail(f, E_OUTOFMEMORY);
  std::vector<BYTE> bytes(std::max<std::uint32_t>(room, 1), 0);
  const int written = write_bcd(bytes.data(), 0, digits.c_str(), static_cast<int>(room * 2));
  // The field keeps its schema size, so a short value cannot move the fields after it.
  const std::uint32_t size = n != 0 ? n : static_cast<std::uint32_t>(written + 1) / 2;
  return Parse(desc, f, bytes.data(), size, true);
}

PARSEDFIELD* InstanceReader::Enumeration(const FieldDesc& desc, PARSEDFIELD* f,
                                         const Source& value, std::uint32_t n) {
  std::uint32_t number = 0;
  // Without a value (no element value and no default) the field is 0, as a number is: left
  // out, it would move every field after it.
  if (value.present && !xml::ParseNumber(value.text, &number)) {
    // An entry name: the field's own entries first, then those of its enumeration.
    const std::string name = Utf8(Cut(value.text, kTextUnits));
    bool found = false;
    std::string entryValue;
    if (QuotableName(name)) {
      const std::string query = "entry[@name = \"" + name + "\"]/@value";
      found = QueryAttribute(schema_, desc.node, query, &entryValue);
      const std::string enumName = Utf8(desc.text);
      if (!found && QuotableName(enumName)) {
        const pugi::xml_node element = Query(schema_, schema_.doc, "//enum[@name = \"" + enumName + "\"]");
        found = QueryAttribute(schema_, element, query, &entryValue);
      }
    }
    if (!found || !xml::ParseNumber(entryValue, &number)) {
      // A name the schema does not have: the caller hears which field and which text, instead
      // of a message without the field.
      const std::string what = "Field " + ElementName(desc) + ": \"" + name +
                               "\" names no entry of its enumeration";
      SetLastMVWError(nullptr, MVWERR_ENUM_INVALID_CHARACTER);
      if (auto record = platform::take_thread_error()) {
        platform::free_string(record->description);
        record->description = platform::alloc_string(link::utf8_to_utf16(what));
        platform::set_thread_error(std::move(record));
      }
      platform::debug_output(what + "\n");
      return Fail(f, MVW_HRESULT(MVWERR_ENUM_INVALID_CHARACTER));
    }
  } else if (value.present) {
    ReadNumber(desc, value.text, std::min<std::uint32_t>(n, 4) * 8, &number);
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

}  // namespace merovan::messages
