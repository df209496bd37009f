// Schema documents: the package's built-in schema, documents that programs load and register
// for message classes, and the enumeration entries of a decoded field looked up in its schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "merovan/parsed_message.h"
#include "merovan/xml.h"
#include "message.h"

namespace merovan::python {

struct SchemaDocument {
  IXMLDOMDocument2Ptr doc;
  std::string source;  // the path it was read from, or "<text>"
};

// The entries (name, value) of an enumeration field, from the schema that decoded it; empty
// when the field is not an enumeration or its schema cannot be found.
std::vector<std::pair<std::u16string, DWORD>> enum_entries(const MessageState& state,
                                                           PARSEDFIELD* record);

// Registers the built-in schema under classes 0 to 5 (done once, when the module loads).
void register_builtin_schema();

void register_schemas(pybind11::module_& m, pybind11::class_<SchemaDocument>& cls);

}  // namespace merovan::python
