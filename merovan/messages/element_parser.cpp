#include "merovan/messages/element_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "merovan/messages/derived_field.h"
#include "merovan/messages/field_alloc.h"
#include "merovan/messages/field_kinds.h"
#include "merovan/messages/schema_text.h"
#include "merovan/messages/text_loss.h"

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

std::u16string_view NameOf(const PARSEDFIELD* f) {
  return {f->name, TextLength(f->name, kFieldNameUnits)};
}

// Notes in the context's loss, when there is one, that the field's bytes do not travel in a text.
void Lost(const ParseContext& ctx, std::u16string_view name, const char* why) {
  if (ctx.loss != nullptr) ctx.loss->Note(name, why);
}

bool AnyByte(const BYTE* p, std::size_t n) {
  return p != nullptr && std::any_of(p, p + n, [](BYTE b) { return b != 0; });
}

// The width bits of a bitfield of size bytes whose lowest bit is bit low, counted from the least
// significant end of the bitfield, as a big-endian number of n = ceil(width / 8) bytes.
void ExtractBits(const BYTE* data, std::uint64_t size, std::uint64_t low, std::uint64_t width,
                 BYTE* out) {
  const std::uint64_t n = (width + 7) / 8;
  std::fill_n(out, n, BYTE{0});
  for (std::uint64_t k = 0; k < width; ++k) {
    const std::uint64_t bit = low + k;  // from the least significant end
    const BYTE b = data[size - 1 - bit / 8];
    if ((b >> (bit % 8)) & 1) out[n - 1 - k / 8] |= static_cast<BYTE>(1u << (k % 8));
  }
}

void ParseBitfield(const ParseContext& ctx, const FieldDesc& field, const BYTE* data,
                   PARSEDFIELD* record) {
  // The bits of the bytes present (a bitfield cut by the frame's end keeps its leading bits,
  // which belong to its first members). Every member's width is taken from them in order; a
  // member past the bits that are left takes what is left.
  const std::int64_t total = static_cast<std::int64_t>(record->size) * 8;
  std::int64_t remaining = total;
  record->kind = FIELD_FIELDLIST;
  record->expanded = 0;
  PARSEDFIELD* head = nullptr;
  PARSEDFIELD* last = nullptr;
  for (const FieldDesc& member : *field.members) {
    const std::int64_t width = member.size;
    if (width < 1) continue;
    const std::int64_t taken = std::min(width, std::max<std::int64_t>(remaining, 0));
    remaining -= width;
    if (taken < 1) continue;
    const std::int64_t low = std::max<std::int64_t>(remaining, 0);  // its lowest bit
    const std::uint32_t n = static_cast<std::uint32_t>((taken + 7) / 8);
    std::vector<BYTE> bits(n);
    ExtractBits(data, record->size, static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(taken),
                bits.data());
    const bool any = AnyByte(bits.data(), n);
    PARSEDFIELD* m = NewField();
    if (m == nullptr) break;
    m->parent = record;
    BYTE* own = OwnBytes(m, bits.data(), n);
    if (own == nullptr) {
      FreeRecord(m);
      break;
    }
    const ParseContext memberCtx{own + n};
    HRESULT hr = S_OK;
    if (MemberOfItsOwnFormat(member) && (taken <= 32 || HoldsBytes(member.kind))) {
      hr = ParseElement(memberCtx, member, own, m, n, n, true);
      if (m->kind == FIELD_DERIVED || m->kind == FIELD_PADDING) {
        if (any) Lost(ctx, member.name, "bits under a derived or padding member");
      }
    } else {
      // Reserved bits, or a number too wide for a value: a hidden number of the bits, or the
      // bytes of the bits as a dump; a member without a name is not written into a text.
      SetFieldName(m, member.name);
      m->hidden = member.hasFormat && !member.hidden ? 0 : 1;
      m->size = n;
      m->data = own;
      if (taken > 32) {
        m->kind = FIELD_DUMP;
        m->value.pbData = own;
      } else {
        m->kind = taken <= 8 ? FIELD_U8 : taken <= 16 ? FIELD_U16 : FIELD_U32;
        std::uint64_t v = 0;
        ReadNumber(memberCtx, own, n, &v);
        m->value.dwValue = static_cast<std::uint32_t>(v);
      }
    }
    if (FAILED(hr)) {
      FreeRecord(m);
      continue;
    }
    if (member.name.empty() && any) Lost(ctx, NameOf(record), "bits of a member without a name");
    m->size = static_cast<std::uint32_t>(FloorDiv8(low + taken - 1) - FloorDiv8(low - 1));
    m->bitSize = static_cast<std::uint32_t>(taken);
    m->next = nullptr;
    Append(&head, &last, m);
  }
  // Bits that no member has.
  if (remaining > 0) {
    std::vector<BYTE> rest(static_cast<std::size_t>((remaining + 7) / 8));
    ExtractBits(data, record->size, 0, static_cast<std::uint64_t>(remaining), rest.data());
    if (AnyByte(rest.data(), rest.size())) Lost(ctx, NameOf(record), "bits of a bitfield that no member has");
  }
  record->value.pChildren = head;
}

// A variable list: members walked once per element, as many elements as its count field says
// (or the members over its own size). *element receives the element size when the list is
// to become an array of elements.
HRESULT ParseVariableList(const ParseContext& ctx, const FieldDesc& field, const BYTE* data,
                          PARSEDFIELD* record, std::uint64_t room, std::uint32_t* element,
                          bool bounded) {
  record->kind = FIELD_FIELDLIST;
  record->expanded = 0;
  std::uint64_t used = 0;
  if (record->size != 0) {
    // Where the frame's end comes before the list's size, its members end where the frame ends:
    // a member that it cuts, or one that takes the rest, is not in a text as the frame has it.
    const std::uint32_t limit = record->size;
    const bool cut = !bounded && limit < field.size;
    record->value.pChildren =
        WalkFields(ctx, *field.members, 0, false, data, limit, record, &used, !cut);
    record->size = static_cast<std::uint32_t>(used);
    if (cut && !field.members->empty()) {
      const FieldDesc& last = field.members->back();
      if (last.hasFormat && !last.sizeAttr && last.kind != FIELD_FIELDLIST &&
          last.kind != FIELD_VARIABLELIST && last.kind != FIELD_UNION) {
        Lost(ctx, field.name, "a variable list that the frame's end cuts");
      }
    }
    return S_OK;
  }
  PARSEDFIELD detached;
  const PARSEDFIELD* count =
      FindReferencedField(ctx, nullptr, 0, data, room, record, field.text.c_str(), &detached);
  if (count == nullptr || count->value.dwValue == 0) return E_ABORT;
  record->value.pChildren =
      WalkFields(ctx, *field.members, 0, false, data, room, record, &used, bounded);
  const std::uint64_t total = std::uint64_t{count->value.dwValue} * used;
  if (total > room && !bounded) Lost(ctx, field.name, "a variable list that the frame's end cuts");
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

// Bytes of a list that its members do not cover.
std::uint64_t Covered(const PARSEDFIELD* list) {
  std::uint64_t total = 0;
  for (const PARSEDFIELD* m = list->value.pChildren; m != nullptr; m = m->next) total += m->size;
  return total;
}

// Turns the parsed record into an array of the elements that fit whole in its size. Every
// element takes the element size, whatever its members take, so that the elements after it
// keep their offsets.
void ExpandArray(const ParseContext& ctx, const FieldDesc& field, const BYTE* data,
                 PARSEDFIELD* record, std::uint32_t element) {
  if (IsList(record)) FreeFieldList(record->value.pChildren);
  const std::uint32_t count = record->size / element;
  record->kind = FIELD_FIELDLIST;
  record->expanded = 0;
  record->value.pChildren = nullptr;
  SetIndexedName(record, field.name, count);
  if (NameOf(record).substr(0, NameOf(record).find(u'[')) != field.name) {
    Lost(ctx, field.name, "an array whose name leaves no room for its count");
  }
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
    // An element whose members do not fill it, or that became an array of smaller lists
    // itself, is not what its text reads back as.
    if (IsList(e) && (Covered(e) != element || (field.kind == FIELD_FIELDLIST &&
                                               NameOf(e).find(u'[') != std::u16string_view::npos))) {
      Lost(ctx, field.name, "an array element that its members do not fill");
    }
    e->size = element;
    SetIndexedName(e, field.name, i);
    Append(&head, &last, e);
  }
  record->value.pChildren = head;
  const std::size_t whole = std::size_t{count} * element;
  if (AnyByte(data + whole, record->size - whole)) {
    Lost(ctx, field.name, "bytes after an array's last whole element");
  }
}

// What a field that takes the rest of the frame cannot say in a text: the length of its
// value, unless its text gives it.
void NoteRestOfFrame(const ParseContext& ctx, const FieldDesc& field, const PARSEDFIELD* record,
                     const BYTE* data) {
  if (ctx.loss == nullptr) return;
  const std::uint32_t size = record->size;
  const std::uint32_t element = ArrayElement(field, size);
  bool lost = false;
  switch (field.kind) {
    case FIELD_DATE:
      break;
    case FIELD_STRING:  // a text ends at its last byte that is not zero
      lost = size > 0 && data[size - 1] == 0;
      break;
    case FIELD_DUMP:
    case FIELD_U8:
    case FIELD_U16:
    case FIELD_U32:
    case FIELD_S8:
    case FIELD_S16:
    case FIELD_S32:
    case FIELD_IPADDRESS:
    case FIELD_IPV6ADDRESS:
    case FIELD_MACADDRESS:  // a count of whole elements
      lost = element != 0 && size % element != 0;
      break;
    case FIELD_BCD:  // digits without a pattern
      lost = size > 0 && !field.text.empty();
      break;
    default:
      lost = size > 0;
      break;
  }
  if (lost) Lost(ctx, field.name, "a field at the frame's end whose length its text does not give");
}

}  // namespace

bool MemberOfItsOwnFormat(const FieldDesc& member) {
  if (!member.hasFormat) return false;
  switch (member.kind) {
    case FIELD_UNION:
    case FIELD_FIELDLIST:
    case FIELD_BITFIELD:
    case FIELD_VARIABLELIST:
      return false;
    default:
      return true;
  }
}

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
  // The index always fits: it is what tells an array's name from a field's.
  char16_t name[kFieldNameUnits + 16];
  std::size_t length = std::min(base.size(), kFieldNameUnits - 1 - (n + 2));
  if (length > 0 && base[length - 1] >= 0xD800 && base[length - 1] <= 0xDBFF) --length;
  std::copy_n(base.data(), length, name);
  name[length++] = u'[';
  while (n > 0) name[length++] = digits[--n];
  name[length++] = u']';
  SetFieldName(field, std::u16string_view(name, length));
}

std::uint32_t ArrayElement(const FieldDesc& field, std::uint64_t declared) {
  const std::uint32_t width =
      field.kind == FIELD_DUMP ? field.dumpElement : NaturalSize(field.kind);
  return width != 0 && width != declared ? width : 0;
}

HRESULT ParseElement(const ParseContext& ctx, const FieldDesc& field, const BYTE* data,
                     PARSEDFIELD* record, std::uint32_t imposed, std::uint64_t room,
                     bool noArray, bool bounded) {
  record->data = const_cast<BYTE*>(data);
  SetFieldName(record, field.name);
  record->hidden = field.hidden ? 1 : 0;
  record->kind = field.kind;
  CopyUnits(field.text, record->text, kFieldNameUnits);
  // The size the schema (or the caller) gives, and the part of it that the bytes left hold.
  const std::uint64_t declared = imposed != 0 ? imposed : field.size;
  if (declared > 0 && room == 0) {  // nothing left of the frame: left out
    if (!bounded) Lost(ctx, field.name, "a field after the frame's end");
    return E_FAIL;
  }
  // (A variable list of a size takes only what its members take: whether the frame's end cut
  // it is known once they are walked.)
  if (declared > room && !bounded && field.kind != FIELD_VARIABLELIST) {
    Lost(ctx, field.name, "a field that the frame's end cuts");
  }
  record->size = static_cast<std::uint32_t>(declared < room ? declared : room);
  const std::uint32_t size = record->size;

  // The element size when the field becomes an array of such elements, else 0.
  std::uint32_t element = noArray ? 0 : ArrayElement(field, declared);
  std::uint64_t number = 0;
  switch (field.kind) {
    case FIELD_U8:
    case FIELD_S8:
    case FIELD_U16:
    case FIELD_S16:
    case FIELD_U32:
    case FIELD_S32:
      // A number holds the bytes it is given, up to four: its own width, those of a field that
      // the frame's end cuts, or all the bits of a bitfield member.
      if (element == 0) {
        ReadNumber(ctx, data, std::min(size, 4u), &number);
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
      if (ctx.loss != nullptr && !field.text.empty()) {
        // Digits that the pattern does not show ('N', and those past the pattern) are not in
        // the text.
        std::size_t nibble = 0;
        for (char16_t c : field.text) {
          const bool digit = c == u'N' || c == u'n' || c == u'Y' || c == u'y';
          if (!digit) continue;
          const bool hidden = c == u'N' || c == u'n';
          if (hidden && nibble < std::size_t{size} * 2 &&
              ((data[nibble / 2] >> (nibble % 2 == 0 ? 4 : 0)) & 0x0F) != 0) {
            Lost(ctx, field.name, "bcd digits that its pattern does not show");
          }
          ++nibble;
        }
        for (; nibble < std::size_t{size} * 2; ++nibble) {
          if (((data[nibble / 2] >> (nibble % 2 == 0 ? 4 : 0)) & 0x0F) != 0) {
            Lost(ctx, field.name, "bcd digits that its pattern does not show");
          }
        }
      }
      break;
    case FIELD_ENUM:
    case FIELD_BOOLEAN: {
      ReadNumber(ctx, data, std::min(size, 4u), &number);
      record->value.dwValue = static_cast<std::uint32_t>(number);
      if (field.kind == FIELD_ENUM) {
        const std::u16string* name = EnumName(field, record->value.dwValue, size);
        CopyUnits(name != nullptr ? *name : u"Unknown", record->text, kFieldNameUnits);
      }
      if (size > 4 && AnyByte(data + 4, size - 4)) {
        Lost(ctx, field.name, "bytes of an enumeration or boolean past its 32-bit value");
      }
      break;
    }
    case FIELD_FIELDLIST: {
      std::uint64_t used = 0;
      const std::uint64_t left = declared != 0 ? size : room;
      record->value.pChildren = WalkFields(ctx, *field.members, 0, false, data, left, record, &used,
                                           declared != 0 || bounded);
      record->expanded = 0;
      if (declared == 0) {
        record->size = static_cast<std::uint32_t>(used);
      } else if (used != size) {
        element = static_cast<std::uint32_t>(used);  // an array of such lists
        if (used == 0 && AnyByte(data, size)) Lost(ctx, field.name, "bytes of a list that its members leave");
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
      break;
    case FIELD_BITFIELD:
      ParseBitfield(ctx, field, data, record);
      break;
    case FIELD_VARIABLELIST:
      if (HRESULT hr = ParseVariableList(ctx, field, data, record, room, &element, bounded);
          FAILED(hr)) {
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
      if (!noArray && AnyByte(data, size)) Lost(ctx, field.name, "bytes under a derived field");
      break;
    case FIELD_PADDING:
      if (!noArray && AnyByte(data, size)) Lost(ctx, field.name, "padding that is not zero");
      break;
    case FIELD_UNION:
      return E_FAIL;  // unions are resolved by the list walk
    default:
      break;  // u64, s64, float and unknown formats carry no value
  }

  if (element != 0) ExpandArray(ctx, field, data, record, element);
  if (!noArray && field.name.empty() && (field.hasDefault || AnyByte(data, record->size))) {
    Lost(ctx, field.name, "a field without a name");
  }
  record->next = nullptr;
  return S_OK;
}

PARSEDFIELD* WalkFields(const ParseContext& ctx, const FieldList& list, std::size_t first,
                        bool single, const BYTE* data, std::uint64_t left, PARSEDFIELD* parent,
                        std::uint64_t* consumed, bool bounded) {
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
      std::uint64_t caseUsed = 0;
      if (fields != nullptr) {
        PARSEDFIELD* chain =
            WalkFields(ctx, *fields, 0, false, at, rest, parent, &caseUsed, bounded);
        used += caseUsed;
        while (chain != nullptr) {
          PARSEDFIELD* next = chain->next;
          chain->next = nullptr;
          Append(&head, &last, chain);
          chain = next;
        }
      }
      // A selector read from the bytes after the union's size is the field there only when the
      // union takes that size: otherwise the field's text holds another value.
      if (selector == &detached && caseUsed != field.size) {
        Lost(ctx, field.name, "a union that does not take the size where its selector was read");
      }
      if (selector == nullptr && field.hasSize && !bounded && field.size >= rest) {
        Lost(ctx, field.name, "a union whose selector after it is past the frame's end");
      }
    } else if (PARSEDFIELD* record = NewField()) {
      record->parent = parent;
      record->prev = last;
      // The last field of a list without a size attribute takes what is left of it.
      const bool takesRest = field.isLast && !field.sizeAttr && field.kind != FIELD_FIELDLIST &&
                             field.kind != FIELD_VARIABLELIST;
      const std::uint32_t imposed =
          takesRest ? static_cast<std::uint32_t>(rest > UINT32_MAX ? UINT32_MAX : rest) : 0;
      const HRESULT hr = ParseElement(ctx, field, at, record, imposed, rest, false, bounded);
      used += record->size;
      if (FAILED(hr)) {
        FreeRecord(record);
      } else {
        if (takesRest && !bounded) NoteRestOfFrame(ctx, field, record, at);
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
  const ParseContext ahead{ctx.end};  // records parsed only to be searched
  for (std::size_t j = index + 1; j < list->size() && offset < left; ++j) {
    PARSEDFIELD* temp =
        WalkFields(ahead, *list, j, true, position + offset, left - offset, start);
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
