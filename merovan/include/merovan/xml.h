// XML document access: open or parse a document, select nodes by XPath 1.0, walk siblings and
// parents, read names, texts, attributes and numbers.
//
// Handles are counted references. Every function takes its handle arguments by value (the
// callee holds its own reference while it runs) and every handle it returns is a new reference
// owned by the caller. A null handle is valid input everywhere and yields a null or failure
// result. Text buffers are UTF-16, their sizes given in bytes; results are null-terminated and
// cut to size/2 - 1 units.
//
// Failures of the XML engine itself (a malformed XPath expression, for one) are thrown as
// XMLEngineError, which carries an HRESULT; argument errors and missing attributes are results.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "merovan/api.h"
#include "merovan/hresult.h"

namespace merovan::xml {
struct DocumentData;  // the parsed document and its caches (merovan/link/xml_document.h)
}

// A counted reference to a document.
class IXMLDOMDocument2Ptr {
 public:
  IXMLDOMDocument2Ptr() = default;
  explicit IXMLDOMDocument2Ptr(std::shared_ptr<merovan::xml::DocumentData> data)
      : data_(std::move(data)) {}
  explicit operator bool() const { return data_ != nullptr; }
  bool operator==(const IXMLDOMDocument2Ptr& other) const { return data_ == other.data_; }
  const std::shared_ptr<merovan::xml::DocumentData>& data() const { return data_; }

 private:
  std::shared_ptr<merovan::xml::DocumentData> data_;
};

// A counted reference to a node: an element, a text, a comment, an attribute or the document
// itself. The node keeps its document alive.
class IXMLDOMNodePtr {
 public:
  IXMLDOMNodePtr() = default;
  IXMLDOMNodePtr(std::shared_ptr<merovan::xml::DocumentData> doc, void* node, void* attribute)
      : doc_(std::move(doc)), node_(node), attribute_(attribute) {}
  explicit operator bool() const { return doc_ != nullptr && node_ != nullptr; }
  bool operator==(const IXMLDOMNodePtr& other) const {
    return node_ == other.node_ && attribute_ == other.attribute_;
  }
  const std::shared_ptr<merovan::xml::DocumentData>& document() const { return doc_; }
  void* node() const { return node_; }            // the engine's node record
  void* attribute() const { return attribute_; }  // the engine's attribute record, or null

 private:
  std::shared_ptr<merovan::xml::DocumentData> doc_;
  void* node_ = nullptr;
  void* attribute_ = nullptr;
};

// A failure of the XML engine, carried to the caller with its HRESULT. The class is defined
// entirely here, so a caller has its own type information for it (matched by name).
class XMLEngineError : public std::runtime_error {
 public:
  XMLEngineError(HRESULT hr, const std::string& description)
      : std::runtime_error(description), hr_(hr) {}
  HRESULT Error() const { return hr_; }

 private:
  HRESULT hr_;
};

MEROVAN_API IXMLDOMDocument2Ptr XMLDocOpen(const char16_t* path);
MEROVAN_API IXMLDOMDocument2Ptr XMLDocLoad(const char16_t* xml);
MEROVAN_API HRESULT XMLDocClose(IXMLDOMDocument2Ptr doc);
MEROVAN_API IXMLDOMNodePtr XMLDocRunXPath(IXMLDOMDocument2Ptr doc, const char16_t* xpath);
MEROVAN_API IXMLDOMNodePtr XMLNodeRunXPath(IXMLDOMNodePtr node, const char16_t* xpath);
MEROVAN_API IXMLDOMNodePtr XMLNodeNext(IXMLDOMNodePtr node);
MEROVAN_API IXMLDOMNodePtr XMLNodeParent(IXMLDOMNodePtr node);
MEROVAN_API IXMLDOMDocument2Ptr XMLNodeGetDocument(IXMLDOMNodePtr node);
MEROVAN_API HRESULT XMLNodeGetName(IXMLDOMNodePtr node, char16_t* buffer, int size);
MEROVAN_API HRESULT XMLNodeGetText(IXMLDOMNodePtr node, char16_t* buffer, std::uint32_t size);
MEROVAN_API HRESULT XMLNodeGetValue(IXMLDOMNodePtr node, std::uint32_t* value);
MEROVAN_API HRESULT XMLNodeGetAttributeText(IXMLDOMNodePtr node, const char16_t* name,
                                            char16_t* buffer, std::uint32_t size);
MEROVAN_API HRESULT XMLNodeGetAttributeValue(IXMLDOMNodePtr node, const char16_t* name,
                                             std::uint32_t* value);
MEROVAN_API void XMLNodeAddRef(IXMLDOMNodePtr node);
MEROVAN_API void XMLNodeRelease(IXMLDOMNodePtr node);
