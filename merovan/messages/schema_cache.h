// What the schema engine derives from a schema document, kept with the document so that a
// frame is decoded without running a query per field.
//
// The first use of a message runs its lookup query once and compiles the `field` elements
// below it (names, sizes, formats, enumerations, union cases) into FieldDesc records; the
// results equal what the queries of the field-list walk, the enumeration lookup and the union
// case lookup would return, and they are kept for the life of the document.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "merovan/link/xml_document.h"

namespace merovan::messages {

// Entries of one enumeration source (a field's inline entries or an `enum` element), as
// "entry[translate(@value, 'ABCDEF', 'abcdef') = ...]/@name" and
// "entry[@value = 'default']/@name" see them.
struct EnumEntries {
  std::vector<std::pair<std::string, std::u16string>> named;  // lowered value, entry name
  std::optional<std::u16string> defaultName;
  const std::u16string* Find(std::string_view loweredValue) const;
};

struct FieldDesc;
using FieldList = std::vector<FieldDesc>;

struct UnionCase {
  std::string loweredValue;  // empty for an entry without a value
  std::shared_ptr<const FieldList> fields;
  pugi::xml_node entry;
};

struct FieldDesc {
  pugi::xml_node node;
  std::u16string name;        // first 47 units of @name
  bool hasFormat = false;     // @format present; a field without one makes no record
  bool sizeAttr = false;      // @size present (a number or not)
  bool hasSize = false;       // @size present and a number
  std::uint32_t size = 0;     // @size, 0 when absent
  bool hidden = false;        // @visible is "false" in any case
  bool hasDefault = false;    // @default present
  std::uint32_t kind = 0;     // format code, FIELD_UNKNOWN for an unknown name
  std::u16string text;        // first 47 units of the format argument
  std::string argument;       // the whole format argument (derived fields)
  bool isLast = false;        // no following sibling named "field"
  std::shared_ptr<const FieldList> members;  // `field` children

  // enum: the digit count and the two entry sources
  int enumDigits = 0;
  EnumEntries inlineEntries;
  std::shared_ptr<const EnumEntries> enumElement;  // null when no `enum` has that name

  // union: the digit count, the cases in document order and the default case
  int unionDigits = 2;
  std::vector<UnionCase> cases;
  std::ptrdiff_t defaultCase = -1;  // index into cases, -1 for none

  // derived: the display format and up to three expressions
  std::u16string displayFormat;
  std::vector<std::string> expressions;

  // dump: the element size from the format argument, 0 when none
  std::uint32_t dumpElement = 0;
};

// The three queries that find a field's element in an instance, compiled: the field's name
// as a child of the context, as a sibling of it ("../name"), and anywhere in the message
// ("ancestor::message//name"). Null where the name cannot stand in a query. For a plain name
// (ASCII letters, digits, '_', '-' and '.', not starting with a digit, '-' or '.') the
// queries select by name test alone, and FindByName evaluates them without the engine.
struct ElementQueries {
  std::unique_ptr<const pugi::xpath_query> child, sibling, anywhere;
  std::string name;
  bool plainName = false;
};

// The entry name of value V for an enum field of size bytes, or null.
const std::u16string* EnumName(const FieldDesc& field, std::uint32_t value, std::uint32_t size);
// The union case for selector value V (its entry by value, else the default entry), or null.
const UnionCase* UnionCaseFor(const FieldDesc& field, std::uint32_t value);

class SchemaCache {
 public:
  explicit SchemaCache(xml::DocumentData& doc) : doc_(doc) {}

  // The cache of a document, created on first use.
  static std::shared_ptr<SchemaCache> Of(xml::DocumentData& doc);

  // The `message` element for class and code, or an empty node ("//message[header[...]]").
  pugi::xml_node MessageFor(std::uint8_t classByte, std::uint8_t code);
  // The message named "Header", or an empty node.
  pugi::xml_node HeaderMessage();
  // The compiled `field` children of a message (or of any element).
  std::shared_ptr<const FieldList> Fields(pugi::xml_node parent);
  // The compiled description of one `field` element, or null when it is none.
  const FieldDesc* Describe(pugi::xml_node field);
  // The compiled queries that find the field's element in an instance.
  const ElementQueries& ElementQueriesOf(const FieldDesc& field);
  // The first node that query selects from context, or an empty node (also for a query the
  // engine cannot compile). The result is kept: the document does not change.
  pugi::xpath_node Select(const pugi::xml_node& context, const std::string& query);
  xml::DocumentData& Document() { return doc_; }

 private:
  std::shared_ptr<const FieldList> Compile(pugi::xml_node parent);
  FieldDesc CompileField(pugi::xml_node node, bool isLast);
  std::shared_ptr<const EnumEntries> EnumNamed(const std::u16string& name, int* digits);

  static constexpr std::size_t kSelectedCapacity = 16384;

  xml::DocumentData& doc_;
  std::recursive_mutex lock_;
  std::unordered_map<std::uint16_t, pugi::xml_node> messages_;
  std::optional<pugi::xml_node> header_;
  std::unordered_map<pugi::xml_node_struct*, std::shared_ptr<const FieldList>> lists_;
  std::unordered_map<std::u16string, std::pair<std::shared_ptr<const EnumEntries>, int>> enums_;
  std::unordered_map<pugi::xml_node_struct*, const FieldDesc*> described_;
  std::unordered_map<std::string, pugi::xpath_node> selected_;  // by context and query
  std::unordered_map<const FieldDesc*, ElementQueries> elementQueries_;
};

// True for a name that an XPath query can hold as a plain name test (see ElementQueries).
bool IsPlainName(std::string_view name);

// Format code of a format attribute's name (the text before the first ':'), compared without
// regard to case; FIELD_UNKNOWN when it names none.
std::uint32_t FormatCode(std::string_view name);

}  // namespace merovan::messages
