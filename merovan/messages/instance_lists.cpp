// The instance reader's field lists: lists and arrays of lists, arrays of values, bitfields,
// variable lists and unions, each built as parsing builds it from the frame the text came from.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "merovan/errors.h"
#include "merovan/messages/element_parser.h"
#include "merovan/messages/field_alloc.h"
#include "merovan/messages/field_kinds.h"
#include "merovan/messages/instance_reader.h"
#include "merovan/messages/schema_query.h"
#include "merovan/messages/schema_text.h"

namespace merovan::messages {

namespace {

using TestKind = AttributeTest::Kind;

constexpr std::size_t kDerivedUnits = 96 / 2 - 1;

std::string Decimal(std::int64_t n) { return std::to_string(n); }

// The first element child of the element of name whose index attribute is index.
pugi::xml_node IndexElement(const pugi::xml_node& array, const std::string& name,
                            const std::string& index) {
  if (!array) return {};
  if (IsPlainName(name)) return FirstElementBelow(array, name.c_str(), {TestKind::kEquals, "index", index});
  for (pugi::xml_node c = array.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || name != c.name()) continue;
    if (std::string_view(c.attribute("index").value()) != index) continue;
    for (pugi::xml_node g = c.first_child(); g; g = g.next_sibling()) {
      if (g.type() == pugi::node_element) return g;
    }
  }
  return {};
}

// The child element of name whose index attribute is index (an element of an array or list).
pugi::xml_node IndexedChild(const pugi::xml_node& e, const std::string& name, const char* index) {
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && name == c.name() &&
        std::string_view(c.attribute("index").value()) == index) {
      return c;
    }
  }
  return {};
}

bool HasIndexedChild(const pugi::xml_node& e, const std::string& name) {
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && name == c.name() && c.attribute("index")) return true;
  }
  return false;
}

}  // namespace

PARSEDFIELD* InstanceReader::Bits(const pugi::xml_node& e, const FieldDesc& desc, PARSEDFIELD* f,
                                  std::uint64_t size) {
  // The members take their widths from the bitfield's bits in order, as parsing takes them:
  // a member past the bits left takes what is left, and one with none left has no record.
  // Members are found among the bitfield element's children.
  f->kind = FIELD_FIELDLIST;
  f->expanded = 0;
  f->size = static_cast<std::uint32_t>(size);
  const std::int64_t total = static_cast<std::int64_t>(size) * 8;
  std::int64_t remaining = total;
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  // The bitfield's bytes count once, whatever copies of their bits the members keep.
  if (!Spend(size)) return Fail(f, status_);
  const std::uint64_t spent = bytes_;
  for (const FieldDesc& member : *desc.members) {
    bytes_ = spent;
    const std::int64_t width = member.size;
    if (width < 1) continue;
    const std::int64_t taken = std::min(width, std::max<std::int64_t>(remaining, 0));
    remaining -= width;
    if (taken < 1) continue;
    const std::int64_t low = std::max<std::int64_t>(remaining, 0);
    const std::uint32_t n = static_cast<std::uint32_t>((taken + 7) / 8);
    const pugi::xml_node element = member.name.empty() ? pugi::xml_node() : FindElement(e, member);
    PARSEDFIELD* m = NewRecord();
    if (m == nullptr) break;
    m->parent = f;
    m->prev = last;
    PARSEDFIELD* built = nullptr;
    if (MemberOfItsOwnFormat(member) && (taken <= 32 || HoldsBytes(member.kind))) {
      Sizing sizing;
      sizing.declared = sizing.size = n;
      sizing.room = {true, n};
      if (IsNumberKind(member.kind)) {
        // A number member's value is its bits.
        SetFieldName(m, member.name);
        m->kind = member.kind;
        m->hidden = member.hidden ? 1 : 0;
        std::uint32_t number = 0;
        const pugi::xml_attribute v = element ? element.attribute("value") : pugi::xml_attribute();
        const pugi::xml_attribute d = member.node.attribute("default");
        const char* text = v ? v.value() : (!element && d) ? d.value() : nullptr;
        if (member.kind == FIELD_ENUM || member.kind == FIELD_BOOLEAN) {
          Source source;
          if (text != nullptr) source = {true, text};
          built = member.kind == FIELD_ENUM ? Enumeration(member, m, source, n) : Boolean(member, m, source, n);
          if (built == nullptr) break;
          number = built->value.dwValue;
        } else {
          if (text != nullptr) ReadNumber(member, text, static_cast<std::uint32_t>(taken), &number);
          built = Number(member, m, number, n);
          if (built == nullptr) break;
        }
        if (!Spend(n)) break;
        const std::uint32_t mask = taken >= 32 ? 0xFFFFFFFFu : (1u << taken) - 1;
        if ((number & ~mask) != 0) {
          // The bits the member has, as a frame would give them back.
          built = Number(member, built, number & mask, n);
          if (built == nullptr) break;
        }
      } else {
        built = Element(element, member, m, sizing, Mode::kElement);
      }
    } else {
      // Reserved bits: a hidden number of the bits (their bytes as a dump past 32 bits).
      SetFieldName(m, member.name);
      m->hidden = member.hasFormat && !member.hidden ? 0 : 1;
      const pugi::xml_attribute v = element ? element.attribute("value") : pugi::xml_attribute();
      if (taken > 32) {
        Source source;
        if (v) source = {true, v.value()};
        FieldDesc dump = member;
        dump.kind = FIELD_DUMP;
        dump.dumpElement = 0;
        dump.text.clear();
        built = Text(dump, m, source, n);
        if (built != nullptr) {
          built->kind = FIELD_DUMP;
          SetFieldName(built, member.name);
          built->hidden = m->hidden;
        }
      } else {
        std::uint32_t number = 0;
        if (v) ReadNumber(member, v.value(), static_cast<std::uint32_t>(taken), &number);
        const std::uint32_t mask = taken >= 32 ? 0xFFFFFFFFu : (1u << taken) - 1;
        BYTE bytes[4] = {};
        for (std::uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>((number & mask) >> (8 * (n - 1 - i)));
        BYTE* own = OwnBytes(m, bytes, n);
        if (own == nullptr) return Fail(f, E_OUTOFMEMORY);
        m->kind = taken <= 8 ? FIELD_U8 : taken <= 16 ? FIELD_U16 : FIELD_U32;
        m->data = own;
        m->value.dwValue = number & mask;
        built = m;
        if (!Spend(n)) break;
      }
    }
    if (built == nullptr) {
      if (FAILED(status_)) break;
      continue;
    }
    built->size = static_cast<std::uint32_t>(FloorDiv8(low + taken - 1) - FloorDiv8(low - 1));
    built->bitSize = static_cast<std::uint32_t>(taken);
    built->next = nullptr;
    Link(&head, &last, built);
  }
  bytes_ = spent;
  f->value.pChildren = head;
  if (FAILED(status_)) return Fail(f, status_);
  return f;
}

PARSEDFIELD* InstanceReader::List(const pugi::xml_node& e, const FieldDesc& desc, PARSEDFIELD* f,
                                  const Sizing& sizing) {
  f->kind = FIELD_FIELDLIST;
  f->expanded = 0;
  const pugi::xml_node& s = desc.node;
  if (sizing.declared == 0) {
    // Without a size, the list takes what its members take, within what is left.
    std::uint64_t used = 0;
    f->value.pChildren = Chain(s, e, f, sizing.room, &used);
    if (FAILED(status_)) return Fail(f, status_);
    f->size = static_cast<std::uint32_t>(used);
    return f;
  }
  const std::uint64_t size = sizing.size;
  const std::string name = ElementName(desc);
  if (e && e.attribute("count")) {
    // An array of lists: its first element's members give the element size, as in parsing.
    PARSEDFIELD* first = NewRecord();
    if (first == nullptr) return Fail(f, status_);
    first->parent = f;
    first->kind = FIELD_FIELDLIST;
    std::uint64_t element = 0;
    const std::size_t trial = BeginTrial();  // the elements are built again as the array's
    first->value.pChildren = Chain(s, IndexedChild(e, name, "0"), first, Room{true, size}, &element);
    EndTrial(trial);
    if (FAILED(status_)) {
      FreeFieldList(first);
      return Fail(f, status_);
    }
    if (element != 0 && element != size) {
      FreeFieldList(first);
      return Array(e, desc, f, size, static_cast<std::uint32_t>(element));
    }
    // One element that fills the list: the list is that element's members.
    FreeFieldList(first);
    f->value.pChildren = Chain(s, IndexedChild(e, name, "0"), f, Room{true, size}, nullptr);
    if (FAILED(status_)) return Fail(f, status_);
    f->size = static_cast<std::uint32_t>(size);
    return f;
  }
  f->value.pChildren = Chain(s, e, f, Room{true, size}, nullptr);
  if (FAILED(status_)) return Fail(f, status_);
  f->size = static_cast<std::uint32_t>(size);  // a list takes its size; bytes its members leave are zero
  return f;
}

PARSEDFIELD* InstanceReader::Array(const pugi::xml_node& e, const FieldDesc& desc, PARSEDFIELD* f,
                                   std::uint64_t size, std::uint32_t element) {
  const std::string name = ElementName(desc);
  const std::uint64_t count = size / element;
  if (count > kMaxFrameBytes) return Fail(f, E_OUTOFMEMORY);
  f->size = static_cast<std::uint32_t>(size);
  f->kind = FIELD_FIELDLIST;
  f->expanded = 0;
  SetIndexedName(f, desc.name, static_cast<std::uint32_t>(count));
  // The array's element: the field's own element when it holds that count, else one anywhere
  // in the message that does. Without one, the array's elements have no value.
  const std::string countText = Decimal(static_cast<std::int64_t>(count));
  pugi::xml_node array = e && std::string_view(e.attribute("count").value()) == countText ? e : pugi::xml_node();
  if (!array && e) {
    array = InMessage(e, name, {TestKind::kEquals, "count", countText},
                      "ancestor::message//" + name + "[@count = \"" + countText + "\"]");
  }
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  for (std::uint64_t i = 0; i < count && SUCCEEDED(status_); ++i) {
    PARSEDFIELD* item = NewRecord();
    if (item == nullptr) break;
    item->parent = f;
    item->prev = last;
    const std::string index = Decimal(static_cast<std::int64_t>(i));
    PARSEDFIELD* built = nullptr;
    if (desc.kind == FIELD_FIELDLIST) {
      // A list element: its members from the index element, within the element size.
      item->kind = FIELD_FIELDLIST;
      const pugi::xml_node members = array ? IndexedChild(array, name, index.c_str()) : pugi::xml_node();
      item->value.pChildren = Chain(desc.node, members, item, Room{true, element}, nullptr);
      if (FAILED(status_)) {
        FreeFieldList(item);
        break;
      }
      item->size = element;
      built = item;
    } else {
      const pugi::xml_node from = IndexElement(array, name, index);
      Sizing sizing;
      sizing.declared = sizing.size = element;
      sizing.room = {true, element};
      built = Element(from, desc, item, sizing, from ? Mode::kElement : Mode::kEmptyElement);
    }
    if (built != nullptr) {
      SetIndexedName(built, desc.name, static_cast<std::uint32_t>(i));
      Link(&head, &last, built);
    }
  }
  f->value.pChildren = head;
  if (FAILED(status_)) return Fail(f, status_);
  return f;
}

PARSEDFIELD* InstanceReader::VariableList(const pugi::xml_node& e, const FieldDesc& desc,
                                          PARSEDFIELD* f, const Sizing& sizing) {
  const pugi::xml_node& s = desc.node;
  const std::string name = ElementName(desc);
  f->kind = FIELD_FIELDLIST;
  f->expanded = 0;
  if (sizing.declared != 0) {
    // A variable list of a size: its members within that size, taking what they take.
    std::uint64_t used = 0;
    f->value.pChildren = Chain(s, e, f, Room{true, sizing.size}, &used);
    if (FAILED(status_)) return Fail(f, status_);
    f->size = static_cast<std::uint32_t>(used);
    return f;
  }
  const std::uint64_t count = sizing.count;  // found by the list's walk
  if (count == 0 || !e) return Fail(f, S_OK);

  // The first element: index 0, else the template, else (one element) the list's own element.
  pugi::xml_node from = IndexedChild(e, name, "0");
  if (!from) from = IndexedChild(e, name, "Template");
  if (!from && !HasIndexedChild(e, name)) from = e;
  if (!from) {
    SetLastMVWError(nullptr, MVWERR_INSTANCE_MISSING_ARRAY_ELEMENT);
    return Fail(f, S_OK);
  }
  std::uint64_t element = 0;
  PARSEDFIELD* members = Chain(s, from, f, sizing.room, &element);
  if (FAILED(status_)) return Fail(f, status_);
  const std::uint64_t total = count * element;
  const std::uint64_t size = sizing.room.bounded ? std::min(total, sizing.room.left) : total;
  if (size > kMaxFrameBytes) {
    FreeFieldList(members);
    return Fail(f, E_OUTOFMEMORY);
  }
  if (element == 0 || element == size) {
    // One element (or elements that take nothing, which parsing does not repeat): the list
    // holds its members.
    f->value.pChildren = members;
    f->size = static_cast<std::uint32_t>(size);
    return f;
  }
  const std::uint64_t elements = size / element;
  SetIndexedName(f, desc.name, static_cast<std::uint32_t>(elements));
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  std::uint64_t used = 0;
  for (std::uint64_t i = 0; i < elements && SUCCEEDED(status_); ++i) {
    PARSEDFIELD* item = NewRecord();
    if (item == nullptr) break;
    item->parent = f;
    item->prev = last;
    item->kind = FIELD_FIELDLIST;
    SetIndexedName(item, desc.name, static_cast<std::uint32_t>(i));
    std::uint64_t itemSize = element;
    if (i == 0) {
      item->value.pChildren = members;
      for (PARSEDFIELD* m = members; m != nullptr; m = m->next) m->parent = item;
      members = nullptr;
    } else {
      pugi::xml_node source = IndexedChild(e, name, Decimal(static_cast<std::int64_t>(i)).c_str());
      if (!source) source = IndexedChild(e, name, "Template");
      if (!source) {
        SetLastMVWError(nullptr, MVWERR_INSTANCE_MISSING_ARRAY_ELEMENT);
        FreeFieldList(item);
        FreeFieldList(head);
        return Fail(f, S_OK);
      }
      // Each element is read within the element size, as parsing reads it, and takes what its
      // own members take: elements that differ are not padded.
      item->value.pChildren = Chain(s, source, item, Room{true, element}, &itemSize);
    }
    item->size = static_cast<std::uint32_t>(itemSize);
    used += itemSize;
    Link(&head, &last, item);
  }
  FreeFieldList(members);
  f->value.pChildren = head;
  if (FAILED(status_)) return Fail(f, status_);
  // Bytes past the last whole element (a list that its room cuts) stay, as in parsing.
  f->size = static_cast<std::uint32_t>(used + (size - elements * element));
  return f;
}

PARSEDFIELD* InstanceReader::Union(const FieldList& list, std::size_t index,
                                   const pugi::xml_node& context, PARSEDFIELD* parent,
                                   PARSEDFIELD* last, Room room) {
  const FieldDesc& desc = list[index];
  const std::string name = ElementName(desc);
  // The selector: the nearest earlier field of its name among the records built, as parsing
  // finds it; for a union of a known size, else the first field after the union that has it.
  PARSEDFIELD detached;
  const PARSEDFIELD* selector = FindReferencedField(ParseContext{nullptr}, nullptr, 0, nullptr, 0,
                                                    last != nullptr ? last : parent,
                                                    desc.text.c_str(), &detached);
  PARSEDFIELD* ahead = nullptr;
  if (selector == nullptr && desc.hasSize && (!room.bounded || desc.size < room.left)) {
    // Each field after the union, built alone from its element without taking it.
    const std::size_t trial = BeginTrial();
    const std::uint64_t records = records_;
    const std::uint64_t bytes = bytes_;
    for (std::size_t k = index + 1; k < list.size() && ahead == nullptr && SUCCEEDED(status_); ++k) {
      const FieldDesc& next = list[k];
      if (!next.hasFormat || next.kind == FIELD_UNION) continue;
      PARSEDFIELD* trial = NewRecord();
      if (trial == nullptr) break;
      trial->parent = parent;
      Sizing sizing;
      sizing.declared = sizing.size = next.size;
      sizing.room = Room{};
      trial = Element(FindElement(context, next), next, trial, sizing, Mode::kField);
      if (trial != nullptr && GetFieldByName(trial, desc.text.c_str()) != nullptr) {
        ahead = trial;
      } else {
        FreeFieldList(trial);
      }
    }
    EndTrial(trial);
    records_ = records;
    bytes_ = bytes;
    if (ahead != nullptr) selector = GetFieldByName(ahead, desc.text.c_str());
  }
  if (FAILED(status_)) {
    FreeFieldList(ahead);
    return nullptr;
  }
  PARSEDFIELD* f = NewRecord();
  if (f == nullptr) {
    FreeFieldList(ahead);
    return nullptr;
  }
  f->parent = parent;
  f->prev = last;
  SetFieldName(f, desc.name);
  f->kind = FIELD_UNION;
  f->size = desc.size;
  f->hidden = desc.hidden ? 1 : 0;
  CopyUnits(desc.text, f->text, kFieldNameUnits);
  if (selector == nullptr) {
    FreeFieldList(ahead);
    return f;  // stays a union record, which does not compose
  }
  const std::uint32_t v = selector->value.dwValue;
  const std::uint32_t width = selector->size;
  FreeFieldList(ahead);

  // A union element holding `case` elements (as a new message writes it) chooses by them;
  // otherwise the chosen case's fields stand in the union's place, as a parsed message's text
  // holds them.
  pugi::xml_node unionElement;
  if (const pugi::xml_node candidate = Peek(context, name)) {
    if (candidate.child("case") || candidate.attribute("switch")) unionElement = Take(context, name);
  }
  char hex[48];
  std::snprintf(hex, sizeof(hex), "0x%0*X", static_cast<int>(std::min<std::uint32_t>(width, 16) * 2), v);
  const std::string decimal = Decimal(static_cast<std::int32_t>(v));
  pugi::xml_node caseElement;
  bool defaultCase = false;
  if (unionElement) {
    // case[starts-with(@value, "V (")], case[@value = "V"], case[@value = "H"], and
    // case[@value="default"], in that order.
    const std::string named = decimal + " (";
    caseElement = ChildNamed(unionElement, "case", {TestKind::kStartsWith, "value", named});
    if (!caseElement) caseElement = ChildNamed(unionElement, "case", {TestKind::kEquals, "value", decimal});
    if (!caseElement) caseElement = ChildNamed(unionElement, "case", {TestKind::kEquals, "value", hex});
    if (!caseElement) {
      caseElement = ChildNamed(unionElement, "case", {TestKind::kEquals, "value", "default"});
      defaultCase = static_cast<bool>(caseElement);
    }
  }
  PARSEDFIELD* fields = nullptr;
  if (caseElement) {
    pugi::xml_node entry = Query(schema_, desc.node, defaultCase ? std::string("entry[@value=\"default\"]")
                                                                 : "entry[@value=\"" + std::string(hex) + "\"]");
    // An entry written in other letters or digits, or none for the value: the case the
    // selector chooses when a frame is parsed.
    if (!entry && !defaultCase) {
      if (const UnionCase* chosen = UnionCaseFor(desc, v)) entry = chosen->entry;
    }
    if (entry) fields = Chain(entry, caseElement, parent, room);
  } else if (const UnionCase* chosen = UnionCaseFor(desc, v)) {
    fields = Chain(chosen->entry, context, parent, room);
  } else {
    // No case for the value: a derived field of size 0 that holds the union's value text, and
    // takes nothing, as parsing takes nothing.
    f->kind = FIELD_DERIVED;
    f->size = 0;
    f->bitSize = 0;
    const char* text = unionElement ? unionElement.attribute("value").value() : "";
    CopyUnits(CutUtf16(text, kDerivedUnits), f->text, kFieldNameUnits);
    return f;
  }
  FreeField(f);
  return fields;  // no fields: the union is left out
}

}  // namespace merovan::messages
