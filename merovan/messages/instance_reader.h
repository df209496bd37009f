// The instance reader: the elements of an instance text read, field by field of the schema
// message, into records that compose into frame bytes. Most scalar values are encoded into
// bytes that the element parse then decodes, so a built record equals a parsed one.
//
// Every element of the instance is found by a query on the instance (the field's name as a
// child of the current element, then as a sibling, then anywhere in the message), so an
// instance written by any writer of this format reads the same. Nothing the instance says can
// make the reader build more than a frame holds: a field, array or variable list needing more
// than 8192 bytes, or more elements than that, fails the read with E_OUTOFMEMORY.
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

class InstanceReader {
 public:
  explicit InstanceReader(xml::DocumentData& schema);

  // The records of the `field` children of schema node s, read from instance context i, as
  // members of parent. For a bitfield's members (bitfield), sizes are widths in bits.
  PARSEDFIELD* Chain(const pugi::xml_node& s, const pugi::xml_node& i, bool bitfield,
                     PARSEDFIELD* parent);

  // S_OK, or E_OUTOFMEMORY once something needed more than a frame holds.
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

  // Builds the field of schema node s from instance element e (or none) into record f, whose
  // parent is set; context is where e was looked for. Returns the first record the field
  // yields (f, or the fields of a union's case in its place), null when it yields none (f is
  // released then). imposed, when not 0, replaces the schema's size.
  PARSEDFIELD* Element(const pugi::xml_node& e, const FieldDesc& desc, PARSEDFIELD* f,
                       bool bitfield, std::uint32_t imposed, const pugi::xml_node& context,
                       Mode mode = Mode::kField);

  // The instance element of a field: its name as a child of the context, else as a sibling of
  // the context, else anywhere in the message.
  pugi::xml_node FindElement(const pugi::xml_node& context, const FieldDesc& desc);

  // The value as a big-endian number of n bytes, parsed as the field's format.
  PARSEDFIELD* Number(const FieldDesc& desc, PARSEDFIELD* f, std::uint32_t value,
                      std::uint32_t n);
  PARSEDFIELD* Text(const FieldDesc& desc, PARSEDFIELD* f, const Source& value, std::uint32_t n);
  PARSEDFIELD* Bcd(const FieldDesc& desc, PARSEDFIELD* f, const Source& value, std::uint32_t n);
  PARSEDFIELD* Enumeration(const FieldDesc& desc, PARSEDFIELD* f, const Source& value,
                           std::uint32_t n);
  PARSEDFIELD* Boolean(const FieldDesc& desc, PARSEDFIELD* f, const Source& value,
                       std::uint32_t n);
  PARSEDFIELD* Array(const pugi::xml_node& e, const pugi::xml_node& s, const FieldDesc& desc,
                     PARSEDFIELD* f, std::uint32_t count, std::uint32_t size);
  PARSEDFIELD* VariableList(const pugi::xml_node& e, const pugi::xml_node& s,
                            const FieldDesc& desc, PARSEDFIELD* f);
  PARSEDFIELD* Union(const pugi::xml_node& e, const pugi::xml_node& s, const FieldDesc& desc,
                     PARSEDFIELD* f, const pugi::xml_node& context, const Source& value);

  // The value of the field that schema node s names, built from instance element e; false
  // when it yields no number. *size receives its size.
  bool BuildValue(const pugi::xml_node& e, const pugi::xml_node& s, std::uint32_t* value,
                  std::uint32_t* size);

  // Parses bytes as the field's element parse does, into f, which owns a copy of them.
  // noArray: a number is one value of the bytes given, never an array.
  PARSEDFIELD* Parse(const FieldDesc& desc, PARSEDFIELD* f, const BYTE* bytes, std::uint32_t n,
                     bool noArray);

  PARSEDFIELD* Fail(PARSEDFIELD* f, HRESULT hr);

  // ChildNamed, answered from an index of the context's children by name when it has many:
  // every field of a list looks for its element among the same children.
  pugi::xml_node Child(const pugi::xml_node& context, const std::string& name);
  // InMessageNamed ("ancestor::message//name[test]"); the engine runs the query for a name
  // that is not plain.
  pugi::xml_node InMessage(const pugi::xml_node& context, const std::string& name,
                           const AttributeTest& test, const std::string& query);

  xml::DocumentData& schema_;
  std::shared_ptr<SchemaCache> cache_;
  HRESULT status_ = S_OK;
  // The first child element of each name of a context: an open-addressing table of its
  // children (names point into the instance document, which outlives the reader).
  struct ChildIndex {
    std::vector<pugi::xml_node> slots;  // a power of two, at most half full
    pugi::xml_node Find(std::string_view name) const;
  };
  std::unordered_map<pugi::xml_node_struct*, ChildIndex> children_;
  MessageIndex inMessage_;  // the elements of the message, for "ancestor::message//name"
};

}  // namespace merovan::messages
