// CreateMerovanBinaryMessage: an instance text read into records that compose into a frame.
#include <cstring>
#include <string>

#include "merovan/errors.h"
#include "merovan/link/wide_text.h"
#include "merovan/link/xml_document.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"
#include "merovan/messages/element_parser.h"
#include "merovan/messages/field_alloc.h"
#include "merovan/messages/instance_reader.h"
#include "merovan/messages/schema_query.h"
#include "merovan/messages/schema_text.h"

namespace {

constexpr DWORD kHeaderBytes = 10;

}  // namespace

HRESULT CreateMerovanBinaryMessage(const char16_t* text, PARSEDMESSAGE* msg) {
  using namespace merovan;
  using namespace merovan::messages;
  if (msg == nullptr) return E_INVALIDARG;
  std::memset(msg, 0, sizeof(*msg));
  // The schemas must be registered before a name can be looked up in them.
  InitMessageParser();
  const IXMLDOMDocument2Ptr instance = XMLDocLoad(text);
  if (!instance) return E_FAIL;
  const pugi::xml_node root = InstanceQuery(instance.data()->doc, "/message");
  if (!root) return E_NOTIMPL;
  const std::u16string name = CutUtf16(root.attribute("name").value(), kFieldNameUnits - 1);
  IXMLDOMDocument2Ptr schemaDoc;
  const pugi::xml_node message = FindMessageExactly(link::utf16_to_utf8(name), &schemaDoc);
  if (!message) {
    SetLastMVWError(nullptr, MVWERR_MESSAGE_TYPE_NOT_FOUND);
    return E_FAIL;
  }
  xml::DocumentData& schema = *schemaDoc.data();
  InstanceReader reader(schema);

  PARSEDFIELD* header = nullptr;
  if (const pugi::xml_node headerElement = InstanceQuery(root, "/message/Header")) {
    header = NewField();
    if (header == nullptr) return E_OUTOFMEMORY;
    SetFieldName(header, u"Header");
    header->kind = FIELD_FIELDLIST;
    header->size = kHeaderBytes;
    header->expanded = 0;
    const pugi::xml_node headerMessage = Query(schema, schema.doc, "//message[@name = \"Header\"]");
    header->value.pChildren = reader.Chain(headerMessage, headerElement, false, header);
  }
  PARSEDFIELD* user = NewField();
  if (user == nullptr) {
    FreeFieldList(header);
    return E_OUTOFMEMORY;
  }
  SetFieldName(user, u"User_Defined");
  user->kind = FIELD_U16;
  user->size = 2;
  user->bitSize = 16;
  if (const pugi::xml_node userElement = InstanceQuery(root, "/message/User_Defined")) {
    xml::ParseNumber(userElement.attribute("value").value(), &user->value.dwValue);
    user->value.dwValue &= 0xFFFF;
  }
  PARSEDFIELD* body = reader.Chain(message, root, false, nullptr);
  if (FAILED(reader.Status())) {
    FreeFieldList(header);
    FreeFieldList(user);
    FreeFieldList(body);
    return reader.Status();
  }
  if (header != nullptr) {
    header->next = user;
    user->prev = header;
  }
  user->next = body;
  if (body != nullptr) body->prev = user;
  msg->frame = nullptr;
  msg->fields = header != nullptr ? header : user;
  CopyUnits(name, msg->name, kFieldNameUnits);
  return S_OK;
}
