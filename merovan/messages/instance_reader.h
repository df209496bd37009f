// The instance reader: the elements of an instance text read, field by field of the schema
// message, into records that compose into frame bytes. Most scalar values are encoded into
// bytes that the element parse then decodes, so a built record equals a parsed one.
//
// The reader builds the tree that parsing builds from the frame the text was written from:
// - sizes are decided as the parser decides them (a field without size at the end of a list
//   of a known size takes what is left of it; a field cut by its list is cut here too; a
//   number, address or dump is an array exactly when parsing makes it one);
// - each field takes the next element of its name among its context's children, so fields of
//   the same name (in one list, in a union's case and after it, names cut to 47 characters)
//   each find their own; only a field that finds none there looks further (its context's
//   siblings, then the whole message), as the system does;
// - a variable list's count and a union's selector are found among the records already built,
//   with the search that parsing uses (the nearest earlier field of that name), and a union's
//   selector may follow a union of a known size, as in parsing.
// Nothing the instance says can make the reader build more than a frame holds: past 8192 bytes
// of values, or more records than parsing an 8192-byte frame can give (ten a byte: eight
// one-bit members, their bitfield and the list element holding it), the read fails with
// E_OUTOFMEMORY. Elements that take no bytes are not repeated, as parsing does not repeat them.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "merovan/hresult.h"
#include "merovan/link/xml_document.h"
#include "merovan/messages/schema_cache.h"
#include "merovan/messages/schema_query.h"
#include "merovan/parsed_message.h"

namespace merovan::messages {

// The bytes a list's fields may take: those of a list of a known size, or, for the message's
// own fields, as many as the values give.
struct Room {
  bool bounded = false;
  std::uint64_t left = 0;
};

// What an instance value said that its field cannot hold as it was written (a number out of
// range for its size, text longer than its field, an address that is not one): the library
// cuts or zeroes such values as the system does; these notes let a tool report them.
// The notes of the calling thread's last CreateMerovanBinaryMessage, handed over and cleared.
std::vector<std::string> TakeInstanceNotes();

class InstanceReader {
 public:
  // The most a frame built from an instance holds.
  static constexpr std::uint64_t kMaxFrameBytes = 8192;

  explicit InstanceReader(xml::DocumentData& schema);

  // The records of the fields of schema node s, read from instance context i, as members of
  // parent, within room. *used receives the bytes they take.
  PARSEDFIELD* Chain(const pugi::xml_node& s, const pugi::xml_node& i, PARSEDFIELD* parent,
                     Room room, std::uint64_t* used = nullptr);

  // The next child element of context with that name that no field has taken yet, taken.
  pugi::xml_node Take(const pugi::xml_node& context, std::string_view name);

  // The next element Take would give, left for it.
  pugi::xml_node Peek(const pugi::xml_node& context, std::string_view name);
  // A build whose takes are undone: BeginTrial gives the mark that EndTrial returns to.
  std::size_t BeginTrial();
  void EndTrial(std::size_t mark);

  // A new record counted against the reader's limit; null (and the status set) past it.
  PARSEDFIELD* NewRecord();

  // S_OK, or the failure that ended the read: E_OUTOFMEMORY once something needed more than a
  // frame holds, 0x80440011 for an enumeration text that names no entry.
  HRESULT Status() const { return status_; }

 private:
  // Where a field's value text comes from: the element's `value` attribute, or, when the
  // instance has no element for the field, the schema's `default`.
  struct Source {
    bool present = false;
    std::string_view text;  // UTF-8, an attribute's value in the instance or the schema
  };

  enum class Mode {
    kField,         // a field of a list
    kElement,       // an element of an array: never an array itself
    kEmptyElement,  // an element whose index element is missing: no value, not the default
  };

  // The size a field takes: what its schema (or the list's rest) declares, and what the room
  // leaves of it.
  struct Sizing {
    std::uint64_t declared = 0;
    std::uint64_t size = 0;
    Room room;  // what is left of the list from the field on
    std::uint64_t count = 0;  // a variable list's count, as its walk found it
  };

  // The children of one context element by name, with how many of each a field has taken
  // (in order of their names' first appearance; a context has few names).
  struct Children {
    struct Named {
      std::string_view name;
      pugi::xml_node first;
      std::vector<pugi::xml_node> more;  // the second and later of the name
      std::size_t taken = 0;
      std::size_t Count() const { return 1 + more.size(); }
      pugi::xml_node At(std::size_t i) const { return i == 0 ? first : more[i - 1]; }
    };
    std::vector<Named> named;
    Named* Find(std::string_view name);
  };

  // Builds the field desc from instance element e (or none) into record f, whose parent and
  // prev are set. Returns the first record the field yields (f, or the fields of a union's
  // case in its place), null when it yields none (f is released then).
  PARSEDFIELD* Element(const pugi::xml_node& e, const FieldDesc& desc, PARSEDFIELD* f,
                       const Sizing& sizing, Mode mode);

  // The instance element of a field: the next of its name among the context's children, else
  // the first of its name among the context's siblings, else anywhere in the message.
  pugi::xml_node FindElement(const pugi::xml_node& context, const FieldDesc& desc);

  PARSEDFIELD* Number(const FieldDesc& desc, PARSEDFIELD* f, std::uint32_t value,
                      std::uint32_t n);
  PARSEDFIELD* Text(const FieldDesc& desc, PARSEDFIELD* f, const Source& value, std::uint32_t n);
  PARSEDFIELD* Bcd(const FieldDesc& desc, PARSEDFIELD* f, const Source& value, std::uint32_t n);
  PARSEDFIELD* Enumeration(const FieldDesc& desc, PARSEDFIELD* f, const Source& value,
                           std::uint32_t n);
  PARSEDFIELD* Boolean(const FieldDesc& desc, PARSEDFIELD* f, const Source& value,
                       std::uint32_t n);
  PARSEDFIELD* Address(const FieldDesc& desc, PARSEDFIELD* f, const Source& value,
                       std::uint32_t n);
  PARSEDFIELD* Bits(const pugi::xml_node& e, const FieldDesc& desc, PARSEDFIELD* f,
                    std::uint64_t size);
  PARSEDFIELD* List(const pugi::xml_node& e, const FieldDesc& desc, PARSEDFIELD* f,
                    const Sizing& sizing);
  PARSEDFIELD* Array(const pugi::xml_node& e, const FieldDesc& desc, PARSEDFIELD* f,
                     std::uint64_t size, std::uint32_t element);
  PARSEDFIELD* VariableList(const pugi::xml_node& e, const FieldDesc& desc, PARSEDFIELD* f,
                            const Sizing& sizing);
  // The fields of a union at index of list, in its place; last is the record before it.
  PARSEDFIELD* Union(const FieldList& list, std::size_t index, const pugi::xml_node& context,
                     PARSEDFIELD* parent, PARSEDFIELD* last, Room room);

  // A number field's value from its text; false when the text is no number. Values that do
  // not fit in bits are noted.
  bool ReadNumber(const FieldDesc& desc, std::string_view text, std::uint32_t bits,
                  std::uint32_t* value);

  // Parses bytes as the field's element parse does, into f, which owns a copy of them.
  // noArray: a number is one value of the bytes given, never an array.
  PARSEDFIELD* Parse(const FieldDesc& desc, PARSEDFIELD* f, const BYTE* bytes, std::uint32_t n,
                     bool noArray);

  PARSEDFIELD* Fail(PARSEDFIELD* f, HRESULT hr);
  // Links chain (and the records after it) after *last, or makes it the head.
  static void Link(PARSEDFIELD** head, PARSEDFIELD** last, PARSEDFIELD* chain);
  // The field's name as records and instance texts hold it (cut to 47 units).
  static std::string ElementName(const FieldDesc& desc);
  // Counts bytes of values against the limit; false (and the status set) past it.
  bool Spend(std::uint64_t bytes);

  // InMessageNamed ("ancestor::message//name[test]"); the engine runs the query for a name
  // that is not plain.
  pugi::xml_node InMessage(const pugi::xml_node& context, const std::string& name,
                           const AttributeTest& test, const std::string& query);
  Children& ChildrenOf(const pugi::xml_node& context);

  xml::DocumentData& schema_;
  std::shared_ptr<SchemaCache> cache_;
  HRESULT status_ = S_OK;
  std::uint64_t records_ = 0;
  std::uint64_t bytes_ = 0;
  // Takes made while a trial runs (a build whose records are thrown away: an array's first
  // element measured, a selector read ahead), undone when it ends.
  int trials_ = 0;
  std::vector<std::pair<Children::Named*, std::size_t>> journal_;
  std::unordered_map<pugi::xml_node_struct*, Children> children_;
  pugi::xml_node_struct* lastContext_ = nullptr;  // the context ChildrenOf answered last
  Children* lastChildren_ = nullptr;
  MessageIndex inMessage_;  // the elements of the message, for "ancestor::message//name"
};

}  // namespace merovan::messages
