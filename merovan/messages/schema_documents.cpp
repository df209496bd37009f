// Parser initialisation, the built-in schema, and the schema file searches.
#include "merovan/messages/schema_documents.h"

#include <atomic>
#include <cstdio>

#include "merovan/desktop/registry_documents.h"
#include "merovan/errors.h"
#include "merovan/link/wide_text.h"
#include "merovan/message_parser.h"
#include "merovan/messages/schema_text.h"
#include "merovan/platform/debugout.h"
#include "merovan/platform/executable_path.h"
#include "merovan/platform/resource.h"
#include "merovan/protocol.h"

namespace merovan::messages {

namespace {

// The cap covers all three directories together, so when earlier directories hold many .xml files
// the later ones may add nothing.
constexpr std::size_t kMaxCandidates = 64;
// Error numbers given to SetLastMVWError: 19 when the protocol registry fails to start, 14 when no
// document has the named message.
constexpr std::uint32_t kErrorProtocolInit = 19;
constexpr std::uint32_t kErrorMessageNotFound = 14;

// Set only at the end of InitMessageParser; once it is set, later calls return S_OK without
// loading the built-in schema again.
std::atomic<bool> g_initialized{false};

// Only A to Z are lowered, the same 26 letters that translate() in ByNameQuery maps, so both sides
// of the comparison are lowered alike.
std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// The schema's @name is lowered by translate() and compared with the already lowered name between
// single quotes; suffix follows the predicate, so "/header/class" selects the class node of the
// matching message.
std::u16string ByNameQuery(const std::u16string& lowerName, const char16_t* suffix) {
  return u"//message[translate(@name,'ABCDEFGHIJKLMNOPQRSTUVWXYZ',"
         u"'abcdefghijklmnopqrstuvwxyz')='" +
         lowerName + u"']" + suffix;
}

// Opens each candidate file in turn until found() accepts one; found() registers it.
template <typename Found>
HRESULT SearchFiles(const std::u16string& query, Found found) {
  for (const std::string& path : CandidateSchemaFiles()) {
    IXMLDOMDocument2Ptr doc = XMLDocOpen(link::utf8_to_utf16(path).c_str());
    if (!doc) continue;
    IXMLDOMNodePtr match;
    try {
      match = XMLDocRunXPath(doc, query.c_str());
    } catch (const XMLEngineError&) {
      // A name that cannot be put into the query matches no file.
    }
    // found() runs only for a file whose query matched, and XMLDocClose runs whether or not
    // found() accepted the file.
    const bool accepted = match && found(path, doc, match);
    XMLDocClose(doc);
    if (accepted) return S_OK;
  }
  return E_FAIL;
}

}  // namespace

std::vector<std::string> CandidateSchemaFiles() {
  std::vector<std::string> paths;
  for (const std::string& dir : {platform::ExecutableDirectory(), platform::CurrentDirectory(),
                                 platform::SystemDataDirectory()}) {
    for (const std::string& name : platform::ListFiles(dir)) {
      // Checked before each name, so the list never holds more than 64 paths.
      if (paths.size() >= kMaxCandidates) return paths;
      // The size test rejects a name that is only ".xml"; the comparison is case-sensitive, so a
      // name ending in ".XML" is not taken.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
        paths.push_back(dir + "/" + name);
      }
    }
  }
  return paths;
}

HRESULT SearchSchemaByClass(std::uint8_t classByte) {
  // A class that already has a document returns S_OK without opening any file.
  if (LookupProtocolXMLDocument(classByte)) return S_OK;
  char query[64];
  // The class is written as two uppercase hex digits between double quotes, so only files whose
  // class text is written exactly that way match.
  std::snprintf(query, sizeof(query), "//message[header/class = \"0x%02X\"]", classByte);
  return SearchFiles(link::utf8_to_utf16(query), [classByte](const std::string&,
                                                           const IXMLDOMDocument2Ptr& doc,
                                                           const IXMLDOMNodePtr& message) {
    char16_t name[256] = {};
    XMLNodeGetAttributeText(message, u"name", name, sizeof(name));
    platform::debug_output(link::utf16_to_utf8(name) + "\n");
    AddProtocolInterface(classByte, doc, nullptr);
    return true;
  });
}

HRESULT SearchSchemaByName(const std::u16string& name) {
  // Only the first 47 units of the name go into the query, lowered the same way as in the query's
  // translate().
  const std::u16string lower = LowerAscii(name.substr(0, 47));
  if (lower.find(u'\'') != std::u16string::npos) return E_FAIL;  // see FindMessageByName
  return SearchFiles(ByNameQuery(lower, u"/header/class"),
                     [](const std::string& path, const IXMLDOMDocument2Ptr& doc,
                        const IXMLDOMNodePtr& classNode) {
                       platform::debug_output("Protocol match: " + path + "\n");
                       std::uint32_t classValue = 0;
                       // The class text is read as a number and only its low byte is used as the
                       // protocol id.
                       XMLNodeGetValue(classNode, &classValue);
                       AddProtocolInterface(static_cast<BYTE>(classValue), doc, nullptr);
                       return true;
                     });
}

IXMLDOMDocument2Ptr DocumentForClass(std::uint8_t classByte, HRESULT* hr) {
  *hr = S_OK;
  if (IXMLDOMDocument2Ptr doc = LookupProtocolXMLDocument(classByte)) return doc;
  *hr = SearchSchemaByClass(classByte);
  // Looking again after the search means a search that reports S_OK but registers nothing still
  // ends in E_FAIL.
  IXMLDOMDocument2Ptr doc = LookupProtocolXMLDocument(classByte);
  if (!doc && SUCCEEDED(*hr)) *hr = E_FAIL;
  return doc;
}

HRESULT FindMessageByName(void* owner, const std::u16string& name, IXMLDOMNodePtr* message) {
  // Here the whole name is lowered, while the file search below cuts it to 47 units first.
  const std::u16string query = ByNameQuery(LowerAscii(name), u"");
  // The name stands between single quotes in the query; one that holds a quote names no
  // message, so that no name can change what the query asks.
  const bool quotable = name.find(u'\'') == std::u16string::npos;
  // Pass 0 searches the registered documents and then the files; pass 1 searches the registered
  // documents again, which now include any file just registered.
  for (int attempt = 0; quotable && attempt < 2; ++attempt) {
    for (const IXMLDOMDocument2Ptr& doc : desktop::RegisteredDocuments()) {
      try {
        if ((*message = XMLDocRunXPath(doc, query.c_str()))) return S_OK;
      } catch (const XMLEngineError&) {
        // This leaves only the current pass's document loop; the file search and the second pass
        // still run.
        break;  // the name cannot be put into the query
      }
    }
    // The search's result is ignored; the second pass decides whether the message is found.
    if (attempt == 0) SearchSchemaByName(name);
  }
  // Also reached at once for a name holding a quote, since no pass runs then.
  SetLastMVWError(owner, kErrorMessageNotFound);
  return MVW_HRESULT(kErrorMessageNotFound);
}

}  // namespace merovan::messages

HRESULT InitMessageParser() {
  using namespace merovan;
  if (messages::g_initialized) return S_OK;
  // The socket library needs no start-up here.
  const HRESULT hr = InitProtocolInterface();
  if (FAILED(hr)) {
    SetLastMVWError(nullptr, messages::kErrorProtocolInit);
    return hr;
  }
  const auto resource = platform::FindHostResource("XML", "MESSAGES.XML");
  std::string_view text(reinterpret_cast<const char*>(resource.data()), resource.size());
  // The text follows a UTF-8 byte order mark; a resource without one is taken whole.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!text.empty()) {
    const std::u16string wide = link::utf8_to_utf16(text);
    if (IXMLDOMDocument2Ptr doc = XMLDocLoad(wide.c_str())) {
      // The one built-in document is registered under each of the six ids 0 to 5.
      for (BYTE id = 0; id <= 5; ++id) AddProtocolInterface(id, doc, nullptr);
    }
  }
  // Set even when the resource is empty or fails to load, so later calls do not try again.
  messages::g_initialized = true;
  return S_OK;
}
