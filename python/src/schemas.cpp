/*
 * Exposes schema documents to Python, registers them for message classes, and finds the
 * enumeration entries of a decoded field in the schema for its frame's class. Every query goes
 * through select, which runs XPath on the XML engine and turns the engine's errors into an empty
 * node. Attributes and node names are read into fixed buffers. enum_entries picks the schema
 * message from the frame header, then tries each enum field of the record's name until one agrees
 * with the decoded text and number. The built-in schema is registered for classes 0 to 5 when the
 * module loads. _register_schema replaces a class's document only after its registration is fully
 * released.
 */
#include "schemas.h"

#include <cstdio>
#include <set>

#include "errors.h"
#include "merovan/errors.h"
#include "merovan/message_parser.h"
#include "merovan/protocol.h"
#include "wide_text.h"

namespace py = pybind11;

namespace merovan::python {

// The schema text the package carries (builtin_schema.cpp).
std::string_view builtin_schema_text();

namespace {

// XPath of the engine; its failures (a name that cannot stand in a query) find nothing.
IXMLDOMNodePtr select(const IXMLDOMNodePtr& node, const std::u16string& xpath) {
  try {
    return XMLNodeRunXPath(node, xpath.c_str());
  } catch (const XMLEngineError&) {
    return {};
  }
}

IXMLDOMNodePtr select(const IXMLDOMDocument2Ptr& doc, const std::u16string& xpath) {
  try {
    return XMLDocRunXPath(doc, xpath.c_str());
  } catch (const XMLEngineError&) {
    return {};
  }
}

// The buffer holds 256 units but its size is passed in bytes. A missing attribute or a failed read
// gives an empty string.
std::u16string attribute(const IXMLDOMNodePtr& node, const char16_t* name) {
  char16_t text[256] = {};
  if (FAILED(XMLNodeGetAttributeText(node, name, text, sizeof text))) return {};
  return std::u16string(terminated(text, 256));
}

std::u16string node_name(const IXMLDOMNodePtr& node) {
  char16_t text[64] = {};
  if (FAILED(XMLNodeGetName(node, text, sizeof text))) return {};
  return std::u16string(terminated(text, 64));
}

// Entries of an enumeration element or of a field with inline entries, "default" left out.
void add_entries(const IXMLDOMNodePtr& owner, std::vector<std::pair<std::u16string, DWORD>>& out) {
  // Starts at the first "entry" child and walks the following siblings. The name check skips
  // siblings of any other name.
  for (IXMLDOMNodePtr entry = select(owner, u"entry"); entry; entry = XMLNodeNext(entry)) {
    if (node_name(entry) != u"entry") continue;
    const std::u16string name = attribute(entry, u"name");
    std::uint32_t value = 0;
    // Entries without a name, the "default" entry and values that do not read as numbers are left
    // out.
    if (name.empty() || attribute(entry, u"value") == u"default" ||
        FAILED(XMLNodeGetAttributeValue(entry, u"value", &value)))
      continue;
    out.emplace_back(name, value);
  }
}

// Nothing inside is escaped, which is why callers refuse names containing '"' before quoting them.
std::u16string quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

// The schema message whose fields decoded this tree: the header's for the fields under
// "Header", else the one of the frame's class and code.
IXMLDOMNodePtr schema_message(const MessageState& state, PARSEDFIELD* record) {
  const limp_msg* frame = state.frame_ptr();
  IXMLDOMDocument2Ptr doc = LookupProtocolXMLDocument(frame->hdr.msgClass);
  if (!doc) return {};
  PARSEDFIELD* top = record;
  while (top->parent != nullptr) top = top->parent;
  // Only the first top-level field, when it is named Header, uses the header message. Every other
  // record uses the frame's own message.
  if (top == state.msg.fields && base_name(top->name) == u"Header")
    return select(doc, u"//message[@name = \"Header\"]");
  // Class 3 and code 0x1A make //message[header[class = "0x03" and code = "0x1A"]], which fits in
  // 96 chars.
  char query[96];
  std::snprintf(query, sizeof query, "//message[header[class = \"0x%02X\" and code = \"0x%02X\"]]",
                frame->hdr.msgClass, frame->hdr.code);
  return select(doc, to_wide(query));
}

}  // namespace

std::vector<std::pair<std::u16string, DWORD>> enum_entries(const MessageState& state,
                                                           PARSEDFIELD* record) {
  std::vector<std::pair<std::u16string, DWORD>> first;
  if (record->kind != FIELD_ENUM) return first;
  const std::u16string name = base_name(record->name);
  // A quote in the name would end the XPath string literal early.
  if (name.find(u'"') != std::u16string::npos) return first;
  IXMLDOMNodePtr message = schema_message(state, record);
  if (!message) return first;
  // Fields of that name in the message (a union's cases may each have one): the first whose
  // entries give the record's number the name it was decoded with, else the first of all.
  const std::u16string current(terminated(record->text, kFieldNameUnits));
  // Wrapped in parentheses so that "[i]" below picks the i-th match across the whole message,
  // counting from 1.
  const std::u16string fields = u"(.//field[@name = " + quoted(name) + u" and starts-with(@format, \"enum\")])";
  // At most 64 candidate fields are tried, and the loop stops at the first index with no match.
  for (int i = 1; i <= 64; ++i) {
    IXMLDOMNodePtr field = select(message, fields + u"[" + to_wide(std::to_string(i)) + u"]");
    if (!field) break;
    std::vector<std::pair<std::u16string, DWORD>> entries;
    add_entries(field, entries);
    // A format such as "enum:Name" names a shared enum element in the field's own document. Its
    // entries are appended after the inline ones.
    const std::u16string format = attribute(field, u"format");
    const std::size_t colon = format.find(u':');
    if (colon != std::u16string::npos) {
      const std::u16string enumName = format.substr(colon + 1);
      if (enumName.find(u'"') == std::u16string::npos) {
        IXMLDOMDocument2Ptr doc = XMLNodeGetDocument(field);
        if (IXMLDOMNodePtr shared = select(doc, u"//enum[@name = " + quoted(enumName) + u"]"))
          add_entries(shared, entries);
      }
    }
    // The text and the number must both match, which picks the union case that actually decoded
    // the record.
    for (const auto& [entry, value] : entries)
      if (entry == current && value == record->value.dwValue) return entries;
    if (i == 1) first = std::move(entries);
  }
  return first;
}

// The parser is initialised before any document is registered, and a load failure raises so that
// the module import fails.
void register_builtin_schema() {
  InitMessageParser();
  const std::u16string text = to_wide(builtin_schema_text());
  IXMLDOMDocument2Ptr doc = XMLDocLoad(text.c_str());
  if (!doc) throw std::runtime_error("the package's built-in message schema does not load");
  for (BYTE id = 0; id <= 5; ++id) AddProtocolInterface(id, doc, nullptr);
}

void register_schemas(py::module_& m, py::class_<SchemaDocument>& cls) {
  cls.doc() =
      "A message schema document: the XML that describes messages by class and code, their\n"
      "fields, formats and enumerations. Open one with SchemaDocument.open(path) or\n"
      "SchemaDocument.parse(text) and register it with register_schema().";
  cls.def_static(
      "open",
      [](const std::string& path) {
        const std::u16string wide = to_wide(path);
        IXMLDOMDocument2Ptr doc = XMLDocOpen(wide.c_str());
        if (!doc)
          fail_library(ErrorKind::Schema, "cannot load the schema " + path, E_FAIL,
                       MVWERR_XML_LOAD_FAILED);
        return SchemaDocument{doc, path};
      },
      py::arg("path"), "Reads a schema file (SchemaError when it cannot be read as XML).");
  cls.def_static(
      "parse",
      [](const std::string& text) {
        const std::u16string wide = to_wide(text);
        IXMLDOMDocument2Ptr doc = XMLDocLoad(wide.c_str());
        if (!doc)
          fail_library(ErrorKind::Schema, "cannot load the schema text", E_FAIL,
                       MVWERR_XML_LOAD_FAILED);
        return SchemaDocument{doc, "<text>"};
      },
      py::arg("text"), "Reads a schema from its XML text (SchemaError when it is not XML).");
  cls.def_readonly("source", &SchemaDocument::source, "The path the document was read from, or '<text>'.");
  cls.def_property_readonly(
      "messages",
      [](const SchemaDocument& s) {
        std::vector<std::string> names;
        // Each message is fetched by its position with a new query until a position finds nothing.
        for (int i = 1;; ++i) {
          IXMLDOMNodePtr node = select(s.doc, to_wide("(//message)[" + std::to_string(i) + "]"));
          if (!node) break;
          names.push_back(to_utf8(attribute(node, u"name")));
        }
        return names;
      },
      "The names of the messages the document describes, in document order.");
  cls.def_property_readonly(
      "classes",
      [](const SchemaDocument& s) {
        // The set both drops duplicates and sorts. Values that fail to read, or are above 0xFF,
        // are skipped.
        std::set<unsigned> classes;
        for (int i = 1;; ++i) {
          IXMLDOMNodePtr node =
              select(s.doc, to_wide("(//message/header/class)[" + std::to_string(i) + "]"));
          if (!node) break;
          std::uint32_t value = 0;
          if (SUCCEEDED(XMLNodeGetValue(node, &value)) && value <= 0xFF) classes.insert(value);
        }
        return std::vector<unsigned>(classes.begin(), classes.end());
      },
      "The message classes its messages name, sorted.");
  cls.def("__repr__", [](const SchemaDocument& s) { return "<SchemaDocument " + s.source + ">"; });

  m.def(
      "_register_schema",
      [](const SchemaDocument& s, unsigned msgClass, bool replace) {
        if (msgClass > 0xFF) throw py::value_error("a message class is 0 to 255");
        const auto id = static_cast<BYTE>(msgClass);
        // Without replace, an existing registration is kept and False is returned.
        if (LookupProtocolXMLDocument(id)) {
          if (!replace) return false;
          // Every holder lets go of the entry, so that the new document takes its place.
          for (int i = 0; i < 64 && LookupProtocolXMLDocument(id); ++i)
            if (ProtocolInterfaceRelease(id) == 0xFFFFFFFFu) break;
          // If the class is still registered, SchemaError is raised and the new document is not
          // added.
          if (LookupProtocolXMLDocument(id))
            fail(ErrorKind::Schema, "the schema of class " + std::to_string(msgClass) + " is in use and cannot be replaced");
        }
        AddProtocolInterface(id, s.doc, nullptr);
        return true;
      },
      py::arg("schema"), py::arg("msg_class"), py::arg("replace"));
  m.def(
      "schema_for",
      [](unsigned msgClass) -> py::object {
        if (msgClass > 0xFF) throw py::value_error("a message class is 0 to 255");
        IXMLDOMDocument2Ptr doc = LookupProtocolXMLDocument(static_cast<BYTE>(msgClass));
        if (!doc) return py::none();
        return py::cast(SchemaDocument{doc, "<registered>"});
      },
      py::arg("msg_class"),
      "The schema document registered for a message class, or None. Frames of a class without\n"
      "one are decoded by a schema file found on disk (beside the program, in the current\n"
      "directory, in the installed schema directory) the first time they are parsed.");
}

}  // namespace merovan::python
