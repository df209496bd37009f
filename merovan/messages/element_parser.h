// The walk of schema fields over bytes: field lists, element parsing (every format, arrays,
// bitfields, enumerations, unions, variable lists, derived fields) and the search for fields
// that other fields name.
//
// Reads never pass `end`, whatever the schema says. One rule covers every format: a field
// longer than the bytes that remain of its list is cut to them (a number then takes the value
// of the bytes present), and a field with a size that finds no byte left is left out. A field
// that is left out takes no bytes, so every byte a walk consumes belongs to a record and the
// offsets that the sizes give are the offsets in the frame.
#pragma once

#include <cstdint>
#include <string_view>

#include "merovan/hresult.h"
#include "merovan/messages/schema_cache.h"
#include "merovan/parsed_message.h"
#include "merovan/xml.h"

namespace merovan::messages {

struct TextLoss;

struct ParseContext {
  const BYTE* end;           // first byte that may not be read
  TextLoss* loss = nullptr;  // when given, notes what an instance text would not carry
};

// The records of list[first...] (only list[first] when single) walked over left bytes from
// data, as members of parent; the first record of the new chain, or null. *consumed, when
// given, receives the bytes the walk took. bounded: the bytes left are those of a list of a
// known size (false for the message's own fields, which end where the frame ends).
PARSEDFIELD* WalkFields(const ParseContext& ctx, const FieldList& list, std::size_t first,
                        bool single, const BYTE* data, std::uint64_t left, PARSEDFIELD* parent,
                        std::uint64_t* consumed = nullptr, bool bounded = true);

// Parses one field into record (whose parent and prev are set) from data; imposed is the size
// to use instead of the schema's (0: none); room is the bytes that remain of the enclosing
// list from data. With noArray (bitfield members, values built from instance texts) the field
// is never an array: a number takes the value of the bytes it is given (up to four).
HRESULT ParseElement(const ParseContext& ctx, const FieldDesc& field, const BYTE* data,
                     PARSEDFIELD* record, std::uint32_t imposed, std::uint64_t room,
                     bool noArray = false, bool bounded = true);

// The element size of a field that is an array of such elements when its size is another
// (numbers and addresses of their width, dumps of their format argument); 0 for the others.
// Field lists, whose element is their members' total, are not answered here.
std::uint32_t ArrayElement(const FieldDesc& field, std::uint64_t declared);

// The element parse for a schema `field` element given as a node (the instance reader's
// entry): parses it into record from the bytes of data, with the imposed size (0: the
// schema's). E_FAIL when the node is not a field with a format.
HRESULT ParseFieldNode(const IXMLDOMNodePtr& node, const BYTE* data, std::size_t bytes,
                       PARSEDFIELD* record, std::uint32_t imposed);

// The field named name, searched backwards from start through the records already parsed,
// then forwards from start's next; then, when list is given, among the fields that follow
// list[index] in the schema, each parsed alone right after it. A field found that way is
// copied into *detached (links cleared) and the copy is returned.
const PARSEDFIELD* FindReferencedField(const ParseContext& ctx, const FieldList* list,
                                       std::size_t index, const BYTE* position,
                                       std::uint64_t left, PARSEDFIELD* start,
                                       const char16_t* name, PARSEDFIELD* detached);

// True when a bitfield member holds its bits in its own format (a number, an address, bytes);
// a member without a format, a union or a list format is a reserved member (a hidden number of
// its bits).
bool MemberOfItsOwnFormat(const FieldDesc& member);

// The bit floor of v / 8 (so -1 / 8 is -1), for the byte boundaries a bitfield member covers.
constexpr std::int64_t FloorDiv8(std::int64_t v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }

// True when the record's name is exactly name.
bool FieldNameIs(const PARSEDFIELD* field, const char16_t* name);

// Sets a record's name, cut to 47 units.
void SetFieldName(PARSEDFIELD* field, std::u16string_view name);
// Sets a record's name to "base[index]", as arrays and their elements are named.
void SetIndexedName(PARSEDFIELD* field, std::u16string_view base, std::uint32_t index);

}  // namespace merovan::messages
