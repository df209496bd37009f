// Names and descriptions that the schema gives messages and fields.
#include <cstdio>
#include <string>

#include "merovan/field_text.h"
#include "merovan/link/wide_text.h"
#include "merovan/messages/schema_cache.h"
#include "merovan/messages/schema_text.h"
#include "merovan/protocol.h"

namespace {

using merovan::messages::CopyBytes;

// The text of the first node that prefix + name + suffix selects in doc, or nothing. The name
// stands between double quotes in the query; a name that holds one selects nothing, so that no
// name can change what the query asks.
bool QueryText(const IXMLDOMDocument2Ptr& doc, const std::string& prefix, const std::string& name,
               const std::string& suffix, std::string* text) {
  if (!doc || name.find('"') != std::string::npos) return false;
  const std::string query = prefix + name + suffix;
  try {
    const pugi::xpath_node node =
        merovan::xml::SelectFirst(*doc.data(), pugi::xpath_node(doc.data()->doc), query);
    if (!node) return false;
    *text = merovan::xml::NodeText(node);
    return true;
  } catch (const XMLEngineError&) {
    return false;
  }
}

std::string Utf8Name(const char16_t* name) {
  return merovan::link::utf16_to_utf8(
      std::u16string_view(name, merovan::messages::TextLength(name, kFieldNameUnits)));
}

}  // namespace

HRESULT GetFieldDescription(int protocol, PARSEDFIELD* field, char16_t* out, int size) {
  if (field == nullptr || out == nullptr) return E_INVALIDARG;
  const std::size_t bytes = size > 0 ? static_cast<std::size_t>(size) : 0;
  const std::string name = Utf8Name(field->name);
  std::string text;
  if (QueryText(LookupProtocolXMLDocument(static_cast<BYTE>(protocol)),
                "//description[parent::field[@name = \"", name, "\"]]", &text)) {
    CopyBytes(merovan::link::utf8_to_utf16(text), out, bytes);
    return S_OK;
  }
  CopyBytes(std::u16string_view(field->name, merovan::messages::TextLength(field->name, kFieldNameUnits)),
            out, bytes);
  // A name that the query cannot hold was not looked up: the caller learns it, as from the
  // other lookups, instead of taking the name for the description.
  return name.find('"') == std::string::npos ? S_OK : E_FAIL;
}

HRESULT GetMessageName(PARSEDMESSAGE* msg, char16_t* out, int size) {
  if (msg == nullptr || out == nullptr) return E_INVALIDARG;
  const std::size_t bytes = size > 0 ? static_cast<std::size_t>(size) : 0;
  if (msg->frameKind == kFrameKindRawBlock) {
    CopyBytes(u"Trash", out, bytes);
    return S_OK;
  }
  if (msg->frame == nullptr) return E_INVALIDARG;
  const auto* frame = reinterpret_cast<const BYTE*>(msg->frame);
  const IXMLDOMDocument2Ptr doc = LookupProtocolXMLDocument(frame[9]);
  pugi::xml_node message;
  if (doc) message = merovan::messages::SchemaCache::Of(*doc.data())->MessageFor(frame[9], frame[8]);
  if (!message) {
    CopyBytes(u"Unknown", out, bytes);
    return E_FAIL;
  }
  CopyBytes(merovan::link::utf8_to_utf16(message.attribute("name").value()), out, bytes);
  return S_OK;
}

HRESULT GetMessageDescription(PARSEDMESSAGE* msg, char16_t* out, int size) {
  if (msg == nullptr || out == nullptr) return E_INVALIDARG;
  if (msg->frame == nullptr || msg->frameKind == kFrameKindRawBlock) return E_FAIL;
  const auto* frame = reinterpret_cast<const BYTE*>(msg->frame);
  std::string text;
  if (!QueryText(LookupProtocolXMLDocument(frame[9]), "//message[@name = \"",
                 Utf8Name(msg->name), "\"]/description", &text)) {
    return E_FAIL;
  }
  CopyBytes(merovan::link::utf8_to_utf16(text), out, size > 0 ? static_cast<std::size_t>(size) : 0);
  return S_OK;
}
