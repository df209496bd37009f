// CreateMerovanBinaryMessage: an instance text read into records that compose into a frame.
#include <cstring>
#include <string>
#include <vector>

#include "merovan/data_format.h"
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

// True when the text holds a surrogate that is not half of a pair: no XML text can hold it, and
// converting it would drop it and join what stood around it.
bool HasLoneSurrogate(const char16_t* text) {
  for (const char16_t* p = text; *p != u'\0'; ++p) {
    if (*p >= 0xD800 && *p <= 0xDBFF) {
      if (p[1] < 0xDC00 || p[1] > 0xDFFF) return true;
      ++p;
    } else if (*p >= 0xDC00 && *p <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

HRESULT CreateMerovanBinaryMessage(const char16_t* text, PARSEDMESSAGE* msg) {
  using namespace merovan;
  using namespace merovan::messages;
  if (msg == nullptr) return E_INVALIDARG;
  std::memset(msg, 0, sizeof(*msg));
  // The schemas must be registered before a name can be looked up in them.
  InitMessageParser();
  if (text != nullptr && HasLoneSurrogate(text)) return E_FAIL;  // not a text XML can be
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
    if (headerElement.parent() == root) reader.Take(root, "Header");  // no field of the message's
    header = NewField();
    if (header == nullptr) return E_OUTOFMEMORY;
    SetFieldName(header, u"Header");
    header->kind = FIELD_FIELDLIST;
    header->size = kHeaderBytes;
    header->expanded = 0;
    const pugi::xml_node headerMessage = Query(schema, schema.doc, "//message[@name = \"Header\"]");
    header->value.pChildren = reader.Chain(headerMessage, headerElement, header, Room{true, kHeaderBytes});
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
    reader.Take(root, "User_Defined");
    xml::ParseNumber(userElement.attribute("value").value(), &user->value.dwValue);
    user->value.dwValue &= 0xFFFF;
  }
  PARSEDFIELD* body = reader.Chain(message, root, nullptr, Room{});
  // A "Data" element after the message's fields holds bytes of the frame past them, as the
  // parsed message's dump of those bytes is written.
  if (SUCCEEDED(reader.Status())) {
    const pugi::xml_node extra = reader.Take(root, "Data");
    if (extra && extra.attribute("value")) {
      const std::u16string bytesText = CutUtf16(extra.attribute("value").value(), 8192 / 2 - 1);
      const int n = FmtStringToData(bytesText.c_str(), nullptr, 0);
      PARSEDFIELD* dump = n > 0 ? reader.NewRecord() : nullptr;
      if (dump != nullptr) {
        std::vector<BYTE> bytes(static_cast<std::size_t>(n));
        FmtStringToData(bytesText.c_str(), bytes.data(), static_cast<DWORD>(n));
        SetFieldName(dump, u"Data");
        dump->kind = FIELD_DUMP;
        dump->size = static_cast<DWORD>(n);
        dump->data = dump->value.pbData = OwnBytes(dump, bytes.data(), bytes.size());
        PARSEDFIELD* tail = body;
        while (tail != nullptr && tail->next != nullptr) tail = tail->next;
        if (tail == nullptr) {
          body = dump;
        } else {
          tail->next = dump;
          dump->prev = tail;
        }
      }
    }
  }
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
