/*
 * Reads message definitions directly from the schema XML documents. These are the documents
 * registered with the engine, each listed once, followed by every candidate schema file that
 * opens. for_each_message visits each named message element once by name, with the first document
 * winning, and stops when the visitor returns false. known_messages collects name, class, code and
 * description. describe_message finds one name in any letter case and renders its field tree
 * through describe_fields. message_not_found suggests a close name from the known list.
 */
#include "message_catalog.h"

#include <algorithm>
#include <set>

#include "command_line.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_parser.h"
#include "merovan/messages/schema_documents.h"
#include "merovan/protocol.h"
#include "merovan/xml.h"

namespace merovan::tool {
namespace {

std::string utf8(const char16_t* text) { return link::utf16_to_utf8(link::wide_view(text)); }

std::string node_name(const IXMLDOMNodePtr& node) {
  char16_t buffer[128] = {};
  XMLNodeGetName(node, buffer, sizeof buffer);
  return utf8(buffer);
}

std::string attribute(const IXMLDOMNodePtr& node, const char16_t* name) {
  char16_t buffer[512] = {};
  // A missing attribute gives an empty string, so callers test for empty to mean absent.
  if (FAILED(XMLNodeGetAttributeText(node, name, buffer, sizeof buffer))) return {};
  return utf8(buffer);
}

std::string child_text(const IXMLDOMNodePtr& node, const char16_t* path) {
  IXMLDOMNodePtr child;
  // An XPath error and a path that matches nothing both give an empty text.
  try {
    child = XMLNodeRunXPath(node, path);
  } catch (const XMLEngineError&) {
    return {};
  }
  if (!child) return {};
  char16_t buffer[512] = {};
  XMLNodeGetText(child, buffer, sizeof buffer);
  return utf8(buffer);
}

int number(const std::string& text) {
  try {
    // Base 0 accepts "0x1F" as 31, "017" as octal 15 and "12" as 12. Empty or unparsable text
    // gives -1, which callers treat as absent.
    return text.empty() ? -1 : static_cast<int>(std::stoul(text, nullptr, 0));
  } catch (const std::exception&) {
    return -1;
  }
}

// Every document the engine would look a message up in: the registered ones, then the files.
std::vector<IXMLDOMDocument2Ptr> documents() {
  // The result is not checked; whatever documents are registered and files open are used.
  InitMessageParser();
  std::vector<IXMLDOMDocument2Ptr> docs;
  for (auto* e = EnumProtocolInterface(nullptr); e != nullptr; e = EnumProtocolInterface(e)) {
    // A document reached through several registered interfaces is listed only once.
    if (e->pXMLDoc && std::find(docs.begin(), docs.end(), e->pXMLDoc) == docs.end())
      docs.push_back(e->pXMLDoc);
  }
  for (const std::string& path : messages::CandidateSchemaFiles())
    if (auto doc = XMLDocOpen(link::utf8_to_utf16(path).c_str())) docs.push_back(doc);
  return docs;
}

template <typename Visit>
void for_each_message(Visit visit) {
  std::set<std::string> seen;
  for (const auto& doc : documents()) {
    IXMLDOMNodePtr node;
    try {
      node = XMLDocRunXPath(doc, u"//message[@name]");
    } catch (const XMLEngineError&) {
      continue;
    }
    // Moves on with XMLNodeNext and checks each node's name, so nodes other than message elements
    // reached this way are skipped.
    for (; node; node = XMLNodeNext(node)) {
      if (node_name(node) != "message") continue;
      const std::string name = attribute(node, u"name");
      // The check is by exact name, so the first document that defines a name wins and later
      // definitions are ignored.
      if (name.empty() || !seen.insert(name).second) continue;
      // A false result from the visitor ends the walk over all documents, not just the current
      // one.
      if (!visit(name, node)) return;
    }
  }
}

void describe_fields(const IXMLDOMNodePtr& first, int depth, std::string& out) {
  for (IXMLDOMNodePtr node = first; node; node = XMLNodeNext(node)) {
    const std::string kind = node_name(node);
    const std::string indent(static_cast<std::size_t>(depth) * 2 + 2, ' ');
    if (kind == "field") {
      std::string line = indent + attribute(node, u"name");
      const std::string size = attribute(node, u"size");
      const std::string format = attribute(node, u"format");
      if (!size.empty()) line += "  size " + size;
      if (!format.empty()) line += "  format " + format;
      // Only the literal value "false" marks a field as hidden.
      if (attribute(node, u"visible") == "false") line += "  (hidden)";
      out += line + "\n";
      IXMLDOMNodePtr inner;
      try {
        // The field's first child element, and the elements after it, are described one level
        // deeper. An XPath error leaves inner empty, so no children are shown.
        inner = XMLNodeRunXPath(node, u"*[1]");
      } catch (const XMLEngineError&) {
      }
      if (inner) describe_fields(inner, depth + 1, out);
    } else if (kind == "entry") {
      out += indent + "case " + attribute(node, u"value") + ":\n";
      IXMLDOMNodePtr inner;
      try {
        inner = XMLNodeRunXPath(node, u"*[1]");
      } catch (const XMLEngineError&) {
      }
      if (inner) describe_fields(inner, depth + 1, out);
    }
  }
}

std::string lower(std::string text) {
  // Lowers ASCII letters only; other bytes stay as they are.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::vector<MessageEntry> known_messages() {
  std::vector<MessageEntry> out;
  for_each_message([&out](const std::string& name, const IXMLDOMNodePtr& node) {
    MessageEntry entry;
    entry.name = name;
    // -1 when the message has no header/class, as the Header message itself does.
    entry.messageClass = number(child_text(node, u"header/class"));
    entry.code = number(child_text(node, u"header/code"));
    entry.description = child_text(node, u"description");
    out.push_back(std::move(entry));
    return true;
  });
  return out;
}

std::optional<std::string> describe_message(const std::string& name, std::string& fields) {
  std::optional<std::string> exact;
  for_each_message([&](const std::string& candidate, const IXMLDOMNodePtr& node) {
    // The name comparison ignores ASCII case. Returning true moves on to the next message.
    if (lower(candidate) != lower(name)) return true;
    exact = candidate;
    const int cls = number(child_text(node, u"header/class"));
    const int code = number(child_text(node, u"header/code"));
    fields = candidate;
    // The class and code are printed only when the class is known.
    if (cls >= 0) {
      char ids[40];
      std::snprintf(ids, sizeof ids, " (class 0x%02X, code 0x%02X)", cls, code);
      fields += ids;
    }
    fields += "\n";
    if (const std::string text = child_text(node, u"description"); !text.empty())
      fields += "  " + text + "\n";
    IXMLDOMNodePtr first;
    try {
      first = XMLNodeRunXPath(node, u"field[1]");
    } catch (const XMLEngineError&) {
    }
    if (first) describe_fields(first, 0, fields);
    else fields += "  (no fields)\n";
    // Returning false stops the walk after the first match.
    return false;
  });
  return exact;
}

int message_not_found(const CLI::App& command, const std::string& name) {
  std::vector<std::string> names;
  for (const auto& m : known_messages()) names.push_back(m.name);
  // When cli::closest returns an empty string, the "did you mean" hint is left out.
  const std::string suggestion = cli::closest(name, names);
  std::string message = "no schema describes a message " + name;
  if (!suggestion.empty()) message += "; did you mean " + suggestion + "?";
  message += " ('merovan messages' lists them)";
  // The error is reported against the parent of the command.
  return cli::usage_error(*command.get_parent(), message);
}

}  // namespace merovan::tool
