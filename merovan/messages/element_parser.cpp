#include "merovan/messages/element_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "merovan/messages/derived_field.h"
#include "merovan/messages/field_alloc.h"
#include "merovan/messages/field_kinds.h"
#include "merovan/messages/schema_text.h"

namespace merovan::messages {

namespace {

bool IsList(const PARSEDFIELD* f) { return f->kind == FIELD_FIELDLIST; }

// Big-endian number of the n bytes at p, when they lie before end.
bool ReadNumber(const ParseContext& ctx, const BYTE* p, std::uint32_t n, std::uint64_t* value) {
  if (p == nullptr || p > ctx.end || static_cast<std::size_t>(ctx.end - p) < n) return false;
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v = v << 8 | p[i];
  *value = v;
  return true;
}

void FreeRecord(PARSEDFIELD* record) {
  if (IsList(record)) FreeFieldList(record->value.pChildren);
  FreeField(record);
}

std::int64_t FloorDiv8(std::int64_t v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }

// Links record after *last (or makes it the head).
void Append(PARSEDFIELD** head, PARSEDFIELD** last, PARSEDFIELD* record) {
  record->prev = *last;
  if (*last != nullptr) {
    (*last)->next = record;
  } else {
    *head = record;
  }
  *last = record;
}

// The width bits of a bitfield of size bytes whose lowest bit is bit low, counted from the
// least significant end of the bitfield (width at most 32).
std::uint32_t ExtractBits(const BYTE* data, std::uint64_t size, std::uint64_t low,
                          std::uint32_t width) {
  const std::uint64_t last = size - 1 - low / 8;                 // byte of the lowest bit
  const std::uint64_t first = size - 1 - (low + width - 1) / 8;  // byte of the highest bit
  std::uint64_t v = 0;
  for (std::uint64_t i = first; i <= last; ++i) v = v << 8 | data[i];
  return static_cast<std::uint32_t>((v >> (low % 8)) & ((std::uint64_t{1} << width) - 1));
}

void ParseBitfield(const FieldDesc& field, const BYTE* data, PARSEDFIELD* record) {
  // The bits of the bytes present (a bitfield cut by the frame's end keeps its leading bits,
  // which belong to its first members). Every member's width is taken from them in order,
  // whether or not the member makes a record.
  std::int64_t remaining = static_cast<std::int64_t>(record->size) * 8;
  record->kind = FIELD_FIELDLIST;
  record->expanded = 0;
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  for (const FieldDesc& member : *field.members) {
    const std::int64_t width = member.size;
    remaining -= width;
    // Members of 1 to 32 bits that have a format and bits left make records; a member that
    // passes the bitfield's bits takes them all.
    if (!member.hasFormat || member.kind == FIELD_UNION || width < 1 || width > 32 ||
        remaining < 0) {
      continue;
    }
    const std::uint32_t bits = ExtractBits(data, record->size, static_cast<std::uint64_t>(remaining),
                                           static_cast<std::uint32_t>(width));
    const std::uint32_t n = static_cast<std::uint32_t>((width + 7) / 8);
    BYTE bytes[4] = {};
    for (std::uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(bits >> (8 * (n - 1 - i)));
    PARSEDFIELD* m = NewField();
    if (m == nullptr) break;
    m->parent = record;
    BYTE* own = OwnBytes(m, bytes, n);
    const ParseContext memberCtx{own == nullptr ? nullptr : own + n};
    if (own == nullptr || FAILED(ParseElement(memberCtx, member, own, m, n, n, true))) {
      FreeRecord(m);
      continue;
    }
    m->size = static_cast<std::uint32_t>(FloorDiv8(remaining + width - 1) -
                                         FloorDiv8(remaining - 1));
    m->bitSize = static_cast<std::uint32_t>(width);
    m->next = nullptr;
    SetBitOffset(m, static_cast<int>(static_cast<std::int64_t>(record->size) * 8 - remaining - width));
    Append(&head, &last, m);
  }
  record->value.pChildren = head;
}

// A variable list: members walked once per element, as many elements as its count field says
// (or the members over its own size). *element receives the element size when the list is
// to become an array of elements.
HRESULT ParseVariableList(const ParseContext& ctx, const FieldDesc& field, const BYTE* data,
                          PARSEDFIELD* record, std::uint64_t room, std::uint32_t* element) {
  record->kind = FIELD_FIELDLIST;
  record->expanded = 0;
  std::uint64_t used = 0;
  if (record->size != 0) {
    record->value.pChildren =
        WalkFields(ctx, *field.members, 0, false, data, record->size, record, &used);
    record->size = static_cast<std::uint32_t>(used);
    return S_OK;
  }
  PARSEDFIELD detached;
  const PARSEDFIELD* count =
      FindReferencedField(ctx, nullptr, 0, data, room, record, field.text.c_str(), &detached);
  if (count == nullptr || count->value.dwValue == 0) return E_ABORT;
  record->value.pChildren = WalkFields(ctx, *field.members, 0, false, data, room, record, &used);
  const std::uint64_t total = std::uint64_t{count->value.dwValue} * used;
  record->size = static_cast<std::uint32_t>(total < room ? total : room);
  if (used != record->size) *element = static_cast<std::uint32_t>(used);
  return S_OK;
}

// The record's bytes when at least n are present; otherwise a zero-padded copy that the
// record owns (a bitfield member's own bytes are padded already).
const BYTE* PaddedBytes(PARSEDFIELD* record, const BYTE* data, std::uint32_t n) {
  if (record->size >= n || data == OwnedBytes(record)) return data;
  return OwnBytes(record, data, record->size);
}

// Turns the parsed record into an array of the elements that fit whole in its size.
void ExpandArray(const ParseContext& ctx, const FieldDesc& field, const BYTE* data,
                 PARSEDFIELD* record, std::uint32_t element) {
  if (IsList(record)) FreeFieldList(record->value.pChildren);
  const std::uint32_t count = record->size / element;
  record->kind = FIELD_FIELDLIST;
  record->expanded = 0;
  record->value.pChildren = nullptr;
  SetIndexedName(record, field.name, count);
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    PARSEDFIELD* e = NewField();
    if (e == nullptr) break;
    e->parent = record;
    e->prev = last;
    if (FAILED(ParseElement(ctx, field, data + std::size_t{i} * element, e, element, element))) {
      FreeRecord(e);
      break;
    }
    SetIndexedName(e, field.name, i);
    Append(&head, &last, e);
  }
  record->value.pChildren = head;
}

}  // namespace

void SetFieldName(PARSEDFIELD* field, std::u16string_view name) {
  CopyUnits(name, field->name, kFieldNameUnits);
}

void SetIndexedName(PARSEDFIELD* field, std::u16string_view base, std::uint32_t index) {
  char16_t digits[12];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + index % 10);
    index /= 10;
  } while (index != 0);
  char16_t name[kFieldNameUnits + 16];
  std::size_t length = std::min(base.size(), kFieldNameUnits - 1);
  std::copy_n(base.data(), length, name);
  name[length++] = u'[';
  while (n > 0) name[length++] = digits[--n];
  name[length++] = u']';
  SetFieldName(field, std::u16string_view(name, length));
}


HRESULT ParseElement(const ParseContext& ctx, const FieldDesc& field, const BYTE* data,
                     PARSEDFIELD* record, std::uint32_t imposed, std::uint64_t room,
                     bool noArray) {
  record->data = const_cast<BYTE*>(data);
  SetFieldName(record, field.name);
  record->hidden = field.hidden ? 1 : 0;
  record->kind = field.kind;
  CopyUnits(field.text, record->text, kFieldNameUnits);
  // The size the schema (or the caller) gives, and the part of it that the bytes left hold.
  const std::uint64_t declared = imposed != 0 ? imposed : field.size;
  if (declared > 0 && room == 0) return E_FAIL;  // nothing left of the frame: left out
  record->size = static_cast<std::uint32_t>(declared < room ? declared : room);
  const std::uint32_t size = record->size;

  // The element size when the field becomes an array of such elements, else 0.
  const std::uint32_t width = NaturalSize(field.kind);
  std::uint32_t element = width != 0 && width != declared && !noArray ? width : 0;
  std::uint64_t number = 0;
  switch (field.kind) {
    case FIELD_U8:
    case FIELD_S8:
    case FIELD_U16:
    case FIELD_S16:
    case FIELD_U32:
    case FIELD_S32:
      if (element == 0) {
        ReadNumber(ctx, data, std::min(width, size), &number);
        record->value.dwValue = static_cast<std::uint32_t>(number);
      }
      break;
    case FIELD_DATE:
    case FIELD_STRING:
      record->value.pbData = const_cast<BYTE*>(data);
      break;
    case FIELD_BCD:
      record->value.pbData = const_cast<BYTE*>(data);
      record->bitSize = size * 8;
      break;
    case FIELD_ENUM:
    case FIELD_BOOLEAN: {
      ReadNumber(ctx, data, std::min(size, 4u), &number);
      record->value.dwValue = static_cast<std::uint32_t>(number);
      if (field.kind == FIELD_ENUM) {
        const std::u16string* name = EnumName(field, record->value.dwValue, size);
        CopyUnits(name != nullptr ? *name : u"Unknown", record->text, kFieldNameUnits);
      }
      break;
    }
    case FIELD_FIELDLIST: {
      std::uint64_t used = 0;
      const std::uint64_t left = declared != 0 ? size : room;
      record->value.pChildren = WalkFields(ctx, *field.members, 0, false, data, left, record, &used);
      record->expanded = 0;
      if (declared == 0) {
        record->size = static_cast<std::uint32_t>(used);
      } else if (used != size) {
        element = static_cast<std::uint32_t>(used);  // an array of such lists
      }
      break;
    }
    case FIELD_IPADDRESS:
      if (element == 0) std::memcpy(&record->value.dwValue, data, std::min(size, 4u));
      break;
    case FIELD_IPV6ADDRESS:
      if (element == 0) std::memcpy(record->value.abData, data, std::min(size, 16u));
      break;
    case FIELD_MACADDRESS:
      if (element == 0) {
        const BYTE* bytes = PaddedBytes(record, data, 6);
        if (bytes == nullptr) return E_OUTOFMEMORY;
        record->value.pbData = const_cast<BYTE*>(bytes);
      }
      break;
    case FIELD_DUMP:
      record->value.pbData = const_cast<BYTE*>(data);
      element = field.dumpElement != declared ? field.dumpElement : 0;
      break;
    case FIELD_BITFIELD:
      ParseBitfield(field, data, record);
      break;
    case FIELD_VARIABLELIST:
      if (HRESULT hr = ParseVariableList(ctx, field, data, record, room, &element); FAILED(hr)) {
        return hr;
      }
      break;
    case FIELD_DERIVED:
      if (declared == 1 || declared == 2 || declared == 4) {
        ReadNumber(ctx, data, size, &number);
        record->value.dwValue = static_cast<std::uint32_t>(number);
      }
      if (imposed == 0) {
        ComputeDerivedField(field, record);
      } else {
        record->text[0] = u'\0';
      }
      record->kind = FIELD_DERIVED;
      break;
    case FIELD_UNION:
      return E_FAIL;  // unions are resolved by the list walk
    default:
      break;  // u64, s64, float, padding and unknown formats carry no value
  }

  if (element != 0) ExpandArray(ctx, field, data, record, element);
  record->next = nullptr;
  return S_OK;
}

PARSEDFIELD* WalkFields(const ParseContext& ctx, const FieldList& list, std::size_t first,
                        bool single, const BYTE* data, std::uint64_t left, PARSEDFIELD* parent,
                        std::uint64_t* consumed) {
  if (consumed != nullptr) *consumed = 0;
  if (data == nullptr) return nullptr;
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  std::uint64_t used = 0;
  for (std::size_t i = first; i < list.size(); ++i) {
    const FieldDesc& field = list[i];
    const BYTE* at = data + used;
    const std::uint64_t rest = left - used;
    if (!field.hasFormat) {
      // Skipped: consumes nothing and makes no record.
    } else if (field.kind == FIELD_UNION) {
      PARSEDFIELD detached;
      const PARSEDFIELD* selector =
          FindReferencedField(ctx, &list, i, at, rest, last != nullptr ? last : parent,
                              field.text.c_str(), &detached);
      const UnionCase* chosen = selector ? UnionCaseFor(field, selector->value.dwValue) : nullptr;
      const FieldList* fields = chosen != nullptr ? chosen->fields.get() : nullptr;
      if (fields != nullptr) {
        std::uint64_t caseUsed = 0;
        PARSEDFIELD* chain = WalkFields(ctx, *fields, 0, false, at, rest, parent, &caseUsed);
        used += caseUsed;
        while (chain != nullptr) {
          PARSEDFIELD* next = chain->next;
          chain->next = nullptr;
          Append(&head, &last, chain);
          chain = next;
        }
      }
    } else if (PARSEDFIELD* record = NewField()) {
      record->parent = parent;
      record->prev = last;
      // The last field of a list without a size attribute takes what is left of it.
      const bool takesRest = field.isLast && !field.sizeAttr && field.kind != FIELD_FIELDLIST &&
                             field.kind != FIELD_VARIABLELIST;
      const std::uint32_t imposed =
          takesRest ? static_cast<std::uint32_t>(rest > UINT32_MAX ? UINT32_MAX : rest) : 0;
      const HRESULT hr = ParseElement(ctx, field, at, record, imposed, rest);
      used += record->size;
      if (FAILED(hr)) {
        FreeRecord(record);
      } else {
        Append(&head, &last, record);
      }
    }
    if (single) break;
  }
  if (consumed != nullptr) *consumed = used;
  return head;
}

const PARSEDFIELD* FindReferencedField(const ParseContext& ctx, const FieldList* list,
                                       std::size_t index, const BYTE* position,
                                       std::uint64_t left, PARSEDFIELD* start,
                                       const char16_t* wanted, PARSEDFIELD* detached) {
  // Backwards through what is parsed: earlier siblings, then those of the enclosing lists.
  for (PARSEDFIELD* w = start; w != nullptr;) {
    if (IsList(w)) {
      if (PARSEDFIELD* found = GetFieldByName(w->value.pChildren, wanted)) return found;
    } else if (FieldNameIs(w, wanted)) {
      return w;
    }
    while (w != nullptr && w->prev == nullptr) w = w->parent;
    if (w != nullptr) w = w->prev;
  }
  if (start != nullptr) {
    if (PARSEDFIELD* found = GetFieldByName(start->next, wanted)) return found;
  }
  if (list == nullptr || index >= list->size() || !(*list)[index].hasSize) return nullptr;
  // The field may follow: each later sibling parsed alone right after this one.
  const std::uint64_t offset = (*list)[index].size;
  for (std::size_t j = index + 1; j < list->size() && offset < left; ++j) {
    PARSEDFIELD* temp =
        WalkFields(ctx, *list, j, true, position + offset, left - offset, start);
    const PARSEDFIELD* found = GetFieldByName(temp, wanted);
    if (found != nullptr) {
      std::memcpy(detached, found, sizeof(PARSEDFIELD));
      detached->parent = detached->prev = detached->next = nullptr;
      if (IsList(detached)) detached->value.pChildren = nullptr;
      if (OwnedBytes(found) != nullptr) detached->data = nullptr;
    }
    FreeFieldList(temp);
    if (found != nullptr) return detached;
  }
  return nullptr;
}

HRESULT ParseFieldNode(const IXMLDOMNodePtr& node, const BYTE* data, std::size_t bytes,
                       PARSEDFIELD* record, std::uint32_t imposed) {
  if (!node || node.attribute() != nullptr || data == nullptr || record == nullptr) {
    return E_INVALIDARG;
  }
  const pugi::xml_node element = xml::EngineNode(node).node();
  auto cache = SchemaCache::Of(*node.document());
  const auto list = cache->Fields(element.parent());
  for (const FieldDesc& field : *list) {
    if (field.node == element && field.hasFormat) {
      const ParseContext ctx{data + bytes};
      return ParseElement(ctx, field, data, record, imposed, bytes);
    }
  }
  return E_FAIL;
}

}  // namespace merovan::messages
