// The queries that building and instantiating messages run on schema documents and instance
// documents, and the few node tests that go with them.
//
// Every query is run as written. Its compiled form is kept: per schema document (which also
// keeps each query's result, since a schema never changes), and process-wide for instance
// documents, which are new for every message. A query that the engine cannot compile (a name
// holding characters that are not allowed where the name stands) selects nothing.
#pragma once

#include <pugixml.hpp>

#include <cstdint>

#include <string>
#include <string_view>
#include <vector>

#include "merovan/link/xml_document.h"
#include "merovan/xml.h"

namespace merovan::messages {

// The first node that query selects from context in a schema document, or an empty node.
pugi::xml_node Query(xml::DocumentData& schema, const pugi::xml_node& context,
                     const std::string& query);
// The text of what query selects (an attribute's value); false when it selects nothing.
bool QueryAttribute(xml::DocumentData& schema, const pugi::xml_node& context,
                    const std::string& query, std::string* text);

// The first node that query selects from context in an instance document, or an empty node.
pugi::xml_node InstanceQuery(const pugi::xml_node& context, const std::string& query);

// A predicate of the instance queries on one attribute: [@a], [@a = "v"], [starts-with(@a, "v")].
struct AttributeTest {
  enum class Kind { kNone, kPresent, kEquals, kStartsWith };
  Kind kind = Kind::kNone;
  const char* attribute = nullptr;
  std::string_view value;
  bool Holds(const pugi::xml_node& node) const;
};

// The first element that "name[test]", "../name[test]" or "ancestor::message//name[test]"
// selects from context, for a plain name (IsPlainName), found by walking the tree as those
// queries walk it: the context's children, its parent's children, or the subtree of its
// outermost `message` ancestor, in document order. The instance reader runs its queries so,
// for plain names; a test compares the walks with the XPath engine.
pugi::xml_node ChildNamed(const pugi::xml_node& parent, const char* name, const AttributeTest& test = {});
pugi::xml_node SiblingNamed(const pugi::xml_node& context, const char* name);
pugi::xml_node InMessageNamed(const pugi::xml_node& context, const char* name,
                              const AttributeTest& test = {});
// The elements below a `message` element in document order, with those of each name chained:
// Find answers InMessageNamed for a context whose outermost `message` ancestor is that element,
// without walking the message for every query.
class MessageIndex {
 public:
  void Build(const pugi::xml_node& outermost);
  const pugi::xml_node& Message() const { return message; }
  pugi::xml_node Find(std::string_view name, const AttributeTest& test) const;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  pugi::xml_node message;
  std::vector<pugi::xml_node> nodes;
  std::vector<std::uint32_t> next;   // the next node of the same name, or kNone
  std::vector<std::uint32_t> first;  // open addressing by name: the first node, or kNone
};

// A hash of a name (FNV-1a), for the tables of names.
std::size_t NameHash(std::string_view name);

// The first element "(name[test]/*)[1]" selects: the first element child of the children
// named name that pass the test, in document order.
pugi::xml_node FirstElementBelow(const pugi::xml_node& parent, const char* name, const AttributeTest& test);

// True for an element whose local name is exactly name.
bool IsElementNamed(const pugi::xml_node& node, std::string_view name);
// The next sibling that is not a comment (as XMLNodeNext), or an empty node.
pugi::xml_node NextElementSibling(const pugi::xml_node& node);

// A name can be put between the double quotes of a query only when it holds none; a name
// that holds one names nothing.
bool QuotableName(std::string_view name);

bool EqualsNoCase(std::string_view a, std::string_view b);

// The message named exactly name in the registered schema documents, in registry order, and
// its document; an empty node when none has it.
pugi::xml_node FindMessageExactly(const std::string& name, IXMLDOMDocument2Ptr* doc);

}  // namespace merovan::messages
