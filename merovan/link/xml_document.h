// Inside of the XML access layer: the parsed document behind a handle, its compiled queries,
// and the few helpers that other subsystems of the library use on the engine directly.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "merovan/xml.h"

namespace merovan::xml {

struct DocumentData {
  pugi::xml_document doc;

  std::mutex lock;  // guards the two caches below
  // Compiled XPath queries by their text, so that a query run again is not compiled again.
  std::unordered_map<std::string, std::shared_ptr<const pugi::xpath_query>> queries;
  // What the schema engine derives from this document (merovan/messages/schema_cache.h).
  std::shared_ptr<void> schema_cache;
};

// Parse options of every document: whitespace-only text dropped, comments kept as nodes,
// document type declarations skipped (never processed), no external entities.
inline constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments;

// The engine's node or attribute behind a handle, and a handle for an engine node.
pugi::xpath_node EngineNode(const IXMLDOMNodePtr& node);
IXMLDOMNodePtr MakeNode(const std::shared_ptr<DocumentData>& doc, const pugi::xpath_node& node);

// The first node that xpath selects with context as its context node, or an empty node.
// The compiled query is kept in the document. A malformed expression throws XMLEngineError.
pugi::xpath_node SelectFirst(DocumentData& doc, const pugi::xpath_node& context,
                             const std::string& xpath);

// The text of a node: the concatenated text of the node and all its descendants (for an
// attribute its value).
std::string NodeText(const pugi::xpath_node& node);

// A number read from text as the layer reads every number: the first 31 characters
// upper-cased, "0X%X" tried first, then "%d". False when neither form matches.
bool ParseNumber(std::string_view text, std::uint32_t* value);

}  // namespace merovan::xml
