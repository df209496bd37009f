// CreateMerovanMessage: the instance text of a new message, every field at its schema default,
// with the User_Defined word of the interface it will be sent on.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "merovan/link/wide_text.h"
#include "merovan/link/xml_document.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"
#include "merovan/messages/schema_documents.h"
#include "merovan/messages/schema_text.h"
#include "merovan/platform/errorinfo.h"

namespace {

// 63 units plus a terminator fill the 128 bytes that sizeof(exact) hands to the attribute copy.
constexpr std::size_t kNameUnits = 128 / 2 - 1;

// The document as text, one element a line, indented with tabs.
std::u16string Serialize(const pugi::xml_document& doc) {
  std::ostringstream out;
  // The document is written with tab indentation, without an XML declaration, in UTF-8, and then
  // converted to UTF-16.
  doc.save(out, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return merovan::link::utf8_to_utf16(out.str());
}

}  // namespace

HRESULT CreateMerovanMessage(tagMVINTF* intf, const char16_t* name, BSTR* out) {
  using namespace merovan;
  if (name == nullptr || out == nullptr) return E_INVALIDARG;
  InitMessageParser();
  IXMLDOMNodePtr message;
  const HRESULT found = messages::FindMessageByName(intf, std::u16string(link::wide_view(name)), &message);
  if (FAILED(found)) return found;
  char16_t exact[kNameUnits + 1] = {};
  // The name as the schema spells it is used from here on, rather than the name the caller passed.
  XMLNodeGetAttributeText(message, u"name", exact, sizeof(exact));

  DWORD size = 0;
  // The first call, with no buffer, reports the needed size in bytes. The vector adds one zeroed
  // unit, so 200 bytes gives 101 units and a capacity of 202.
  InstantiateMessageSchema(exact, nullptr, &size);
  std::vector<char16_t> text(size / sizeof(char16_t) + 1, u'\0');
  DWORD capacity = static_cast<DWORD>(text.size() * sizeof(char16_t));
  InstantiateMessageSchema(exact, text.data(), &capacity);

  // The raw instance text is kept if it does not load as a document.
  std::u16string result(text.data());
  if (const IXMLDOMDocument2Ptr doc = XMLDocLoad(text.data())) {
    pugi::xml_node root = doc.data()->doc.child("message");
    if (root) {
      // User_Defined is appended as the last child of message; without an interface it has no
      // value attribute.
      pugi::xml_node user = root.append_child("User_Defined");
      if (intf != nullptr) {
        char counter[8];
        // The counter is written as "0x" and at least four upper-case hex digits, so 26 gives
        // "0x001A".
        std::snprintf(counter, sizeof(counter), "0x%04X", static_cast<unsigned>(intf->sendCounter));
        user.append_attribute("value") = counter;
      }
    }
    result = Serialize(doc.data()->doc);
  }
  BSTR copy = platform::alloc_string(result);
  // On failure *out is left untouched.
  if (copy == nullptr) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}
