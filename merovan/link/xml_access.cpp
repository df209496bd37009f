// The XML access layer on pugixml.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "merovan/link/wide_text.h"
#include "merovan/link/xml_document.h"
#include "merovan/platform/debugout.h"

namespace merovan::xml {

// Converts a handle into the engine's node. An empty handle gives an empty node. A handle that
// carries an attribute is paired with its owner element, so XPath run from it keeps the attribute
// as its context.
pugi::xpath_node EngineNode(const IXMLDOMNodePtr& node) {
  if (!node) return {};
  pugi::xml_node owner(static_cast<pugi::xml_node_struct*>(node.node()));
  if (node.attribute() != nullptr) {
    return {pugi::xml_attribute(static_cast<pugi::xml_attribute_struct*>(node.attribute())),
            owner};
  }
  return pugi::xpath_node(owner);
}

// The attribute is checked before the node because an attribute's xpath_node has no node of its
// own. Its parent element is stored beside it, which is what EngineNode rebuilds.
IXMLDOMNodePtr MakeNode(const std::shared_ptr<DocumentData>& doc, const pugi::xpath_node& node) {
  if (node.attribute()) {
    return {doc, node.parent().internal_object(), node.attribute().internal_object()};
  }
  if (!node.node()) return {};
  return {doc, node.node().internal_object(), nullptr};
}

// The cache is read under the lock, but compiling happens outside it so other threads are not held
// up. If two threads compile the same text, emplace keeps the entry stored first and both use that
// one.
pugi::xpath_node SelectFirst(DocumentData& doc, const pugi::xpath_node& context,
                             const std::string& xpath) {
  std::shared_ptr<const pugi::xpath_query> query;
  {
    std::lock_guard guard(doc.lock);
    auto found = doc.queries.find(xpath);
    if (found != doc.queries.end()) query = found->second;
  }
  try {
    if (!query) {
      // Clearing the map on overflow does not break running callers, because each one holds its
      // own shared_ptr to the query.
      auto compiled = std::make_shared<const pugi::xpath_query>(xpath.c_str());
      std::lock_guard guard(doc.lock);
      // Queries filled in with values could grow the cache without bound; start afresh then.
      if (doc.queries.size() >= 4096) doc.queries.clear();
      query = doc.queries.emplace(xpath, std::move(compiled)).first->second;
    }
    // evaluate_node gives the first match in document order, or an empty node when nothing
    // matches.
    return query->evaluate_node(context);
  } catch (const pugi::xpath_exception& e) {
    throw XMLEngineError(E_FAIL, std::string(e.what()) + ": " + xpath);
  } catch (const std::bad_alloc&) {
    throw XMLEngineError(E_OUTOFMEMORY, "out of memory");
  }
}

namespace {

// Walks depth-first in document order. Comments and processing instructions contribute nothing,
// and nested elements contribute their own text.
void AppendText(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
    } else if (child.type() == pugi::node_element) {
      AppendText(child, out);
    }
  }
}

// Copies text into a UTF-16 buffer of size bytes, cut to size/2 - 1 units.
void CopyOut(const std::string& utf8, char16_t* buffer, std::uint64_t size) {
  // The size is in bytes, so for example 64 bytes gives 32 units: 31 characters and the
  // terminator.
  link::copy_wide(buffer, static_cast<std::size_t>(size / 2), link::utf8_to_utf16(utf8));
}

// A null pointer reads as the empty string, so a null name or path is handled as an empty one.
std::string Narrow(const char16_t* text) {
  return text == nullptr ? std::string() : link::utf16_to_utf8(text);
}

// The result is filled whether parsing succeeds or not, so the caller can report the failure's
// description and offset.
std::shared_ptr<DocumentData> Parse(const void* data, std::size_t bytes, pugi::xml_encoding enc,
                                    pugi::xml_parse_result* result) {
  auto doc = std::make_shared<DocumentData>();
  *result = doc->doc.load_buffer(data, bytes, kParseOptions, enc);
  if (!*result) return nullptr;
  return doc;
}

// The line of the source around the failure, as the engine's excerpt of the bad text.
std::string SourceExcerpt(const std::string& text, std::ptrdiff_t offset) {
  // For example, with text "a\nbc\nd" and offset 3, rfind finds the newline at 1 and find finds
  // the one at 4, so the line is "bc". An offset that lands on a newline gives the line that the
  // newline ends.
  if (offset < 0 || static_cast<std::size_t>(offset) > text.size()) return {};
  const std::size_t at = static_cast<std::size_t>(offset);
  const std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = start == std::string::npos || start >= at ? 0 : start + 1;
  const std::size_t end = text.find('\n', at);
  std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  // Drops the carriage return of a CRLF line ending so it does not show up in the excerpt.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

// An attribute gives its value. Text, comment and PI nodes give their own value. Elements and the
// document node give the concatenated text of all their descendants.
std::string NodeText(const pugi::xpath_node& node) {
  if (node.attribute()) return node.attribute().value();
  const pugi::xml_node n = node.node();
  switch (n.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
      return n.value();
    default: {
      std::string out;
      AppendText(n, out);
      return out;
    }
  }
}

bool ParseNumber(std::string_view text, std::uint32_t* value) {
  // The zero-initialised array guarantees a terminator after at most 31 copied characters.
  // Upper-casing makes "0x1f" read the same as "0X1F".
  char buffer[32] = {};
  const std::size_t n = std::min<std::size_t>(text.size(), 31);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    buffer[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // "0X%X" first, then "%d", with the conversions that scanf makes for them (strtoul and
  // strtol, the result cut to 32 bits), without scanf's cost: numbers are read per field.
  char* end = nullptr;
  if (buffer[0] == '0' && buffer[1] == 'X') {
    const unsigned long hex = std::strtoul(buffer + 2, &end, 16);
    // When "0X" is not followed by hex digits the decimal read runs instead. For example, "0x"
    // then reads the "0" and gives 0.
    if (end != buffer + 2) {
      *value = static_cast<std::uint32_t>(hex);
      return true;
    }
  }
  // strtol skips leading whitespace, but the hex test above does not. So " 0x10" reads as 0.
  const long decimal = std::strtol(buffer, &end, 10);
  // Going through int wraps negatives, so "-1" gives 0xFFFFFFFF.
  if (end != buffer) {
    *value = static_cast<std::uint32_t>(static_cast<int>(decimal));
    return true;
  }
  return false;
}

}  // namespace merovan::xml

using merovan::xml::DocumentData;
using merovan::xml::EngineNode;

IXMLDOMDocument2Ptr XMLDocOpen(const char16_t* path) {
  if (path == nullptr) return {};
  const std::string name = merovan::link::utf16_to_utf8(path);
  std::ifstream file(name, std::ios::binary);
  if (!file) {
    // The reason, then the excerpt of the source (there is none), each on a line of its own.
    const int error = errno;
    merovan::platform::debug_output("The file " + name + " could not be opened: " +
                                    std::strerror(error) + "\n\n");
    return {};
  }
  // The whole file is kept as text because a parse failure quotes the source line around the error
  // offset. The engine detects the encoding from the bytes.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  pugi::xml_parse_result result;
  auto doc = merovan::xml::Parse(text.data(), text.size(), pugi::encoding_auto, &result);
  // The description and the excerpt are written each on a line of its own.
  if (!doc) {
    merovan::platform::debug_output(std::string(result.description()) + "\n" +
                                   merovan::xml::SourceExcerpt(text, result.offset) + "\n");
    return {};
  }
  return IXMLDOMDocument2Ptr(std::move(doc));
}

// The string's length excludes its terminator and is passed in bytes as UTF-16. A parse failure
// leaves no diagnostic output, unlike XMLDocOpen.
IXMLDOMDocument2Ptr XMLDocLoad(const char16_t* xml) {
  if (xml == nullptr) return {};
  const std::size_t units = std::char_traits<char16_t>::length(xml);
  pugi::xml_parse_result result;
  auto doc = merovan::xml::Parse(xml, units * sizeof(char16_t), pugi::encoding_utf16, &result);
  return IXMLDOMDocument2Ptr(std::move(doc));
}

// Returns S_OK without acting on the handle.
HRESULT XMLDocClose(IXMLDOMDocument2Ptr) { return S_OK; }

// The document node becomes the context, so both absolute and relative paths start at the root.
IXMLDOMNodePtr XMLDocRunXPath(IXMLDOMDocument2Ptr doc, const char16_t* xpath) {
  if (!doc) return {};
  return XMLNodeRunXPath(IXMLDOMNodePtr(doc.data(), doc.data()->doc.internal_object(), nullptr),
                         xpath);
}

// The node's document both holds the query cache and becomes the owner of the result handle. A
// malformed expression propagates SelectFirst's XMLEngineError.
IXMLDOMNodePtr XMLNodeRunXPath(IXMLDOMNodePtr node, const char16_t* xpath) {
  if (!node || xpath == nullptr) return {};
  DocumentData& doc = *node.document();
  return merovan::xml::MakeNode(
      node.document(), merovan::xml::SelectFirst(doc, EngineNode(node), merovan::xml::Narrow(xpath)));
}

IXMLDOMNodePtr XMLNodeNext(IXMLDOMNodePtr node) {
  // Attributes have no siblings here. Comment siblings are skipped because parsing keeps comments
  // as nodes, but text and PI siblings are returned.
  if (!node || node.attribute() != nullptr) return {};
  pugi::xml_node next = EngineNode(node).node().next_sibling();
  while (next && next.type() == pugi::node_comment) next = next.next_sibling();
  return merovan::xml::MakeNode(node.document(), pugi::xpath_node(next));
}

IXMLDOMNodePtr XMLNodeParent(IXMLDOMNodePtr node) {
  // An attribute has no parent node, as in the DOM.
  if (!node || node.attribute() != nullptr) return {};
  // The document node's parent is empty, which gives an empty handle.
  return merovan::xml::MakeNode(node.document(), pugi::xpath_node(EngineNode(node).node().parent()));
}

IXMLDOMDocument2Ptr XMLNodeGetDocument(IXMLDOMNodePtr node) {
  // The document node itself has no owner document, as in the DOM.
  if (!node || (node.attribute() == nullptr && EngineNode(node).node().type() == pugi::node_document)) {
    return {};
  }
  return IXMLDOMDocument2Ptr(node.document());
}

// Here size is in bytes. A node that is neither an element nor an attribute gives an empty name.
HRESULT XMLNodeGetName(IXMLDOMNodePtr node, char16_t* buffer, int size) {
  if (!node || buffer == nullptr || size <= 0) return E_INVALIDARG;
  const pugi::xpath_node n = EngineNode(node);
  std::string_view name = n.attribute() ? n.attribute().name()
                          : n.node().type() == pugi::node_element ? n.node().name()
                                                                  : "";
  // Only the part after the first colon is kept, so "soap:Body" gives "Body".
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  merovan::xml::CopyOut(std::string(name), buffer, static_cast<std::uint64_t>(size));
  return S_OK;
}

HRESULT XMLNodeGetText(IXMLDOMNodePtr node, char16_t* buffer, std::uint32_t size) {
  if (!node || buffer == nullptr || size == 0) return E_INVALIDARG;
  merovan::xml::CopyOut(merovan::xml::NodeText(EngineNode(node)), buffer, size);
  return S_OK;
}

HRESULT XMLNodeGetValue(IXMLDOMNodePtr node, std::uint32_t* value) {
  if (!node || value == nullptr) return E_INVALIDARG;
  char16_t text[32];
  // sizeof gives 64 bytes, which is 31 characters. The result is not checked because the node,
  // buffer and size already pass its argument checks.
  XMLNodeGetText(node, text, sizeof(text));
  return merovan::xml::ParseNumber(merovan::link::utf16_to_utf8(text), value) ? S_OK : E_FAIL;
}

HRESULT XMLNodeGetAttributeText(IXMLDOMNodePtr node, const char16_t* name, char16_t* buffer,
                                std::uint32_t size) {
  if (!node || name == nullptr || buffer == nullptr || size == 0) return E_INVALIDARG;
  const pugi::xml_node n = EngineNode(node).node();
  // Attribute handles and non-element nodes have no attributes to look up, so they give E_FAIL.
  if (node.attribute() != nullptr || n.type() != pugi::node_element) return E_FAIL;
  // Names are matched exactly, prefix included.
  const pugi::xml_attribute attribute = n.attribute(merovan::xml::Narrow(name).c_str());
  if (!attribute) return E_FAIL;
  merovan::xml::CopyOut(attribute.value(), buffer, size);
  return S_OK;
}

HRESULT XMLNodeGetAttributeValue(IXMLDOMNodePtr node, const char16_t* name, std::uint32_t* value) {
  if (!node) return E_INVALIDARG;
  char16_t text[32];
  // The name, buffer and size are checked inside XMLNodeGetAttributeText. Its failure comes back
  // unchanged.
  const HRESULT hr = XMLNodeGetAttributeText(node, name, text, sizeof(text));
  if (FAILED(hr)) return hr;
  std::uint32_t number = 0;
  if (!merovan::xml::ParseNumber(merovan::link::utf16_to_utf8(text), &number)) return E_FAIL;
  // A null value still reports whether the attribute exists and reads as a number. When reading
  // fails, *value is left untouched.
  if (value != nullptr) *value = number;
  return S_OK;
}

// Both calls do nothing with the handle they get.
void XMLNodeAddRef(IXMLDOMNodePtr) {}
void XMLNodeRelease(IXMLDOMNodePtr) {}
