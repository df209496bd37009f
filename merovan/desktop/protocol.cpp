// The protocol registry and the loading of protocol plug-ins.
#include "merovan/protocol.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "merovan/desktop/registry_documents.h"
#include "merovan/link/wide_text.h"
#include "merovan/platform/debugout.h"
#include "merovan/platform/dynlib.h"
#include "merovan/platform/executable_path.h"
#include "merovan/platform/msgbox.h"
#include "merovan/platform/sync.h"

namespace {

// Returned by the reference-count calls when the registry is not initialised or has no entry for
// the id.
constexpr DWORD kNoEntry = 0xFFFFFFFFu;
constexpr std::size_t kTextUnits = 256;  // message texts and debug lines
// Only SetProtocolInterface gives up after this wait; ClearProtocolInterface waits without limit.
constexpr DWORD kSetLockTimeoutMs = 200;

// Process-wide state shared by three locks. setLock serialises switching the attached protocol,
// and listLock guards the entry list and each entry's fields. useLock is held by plug-in users
// through Lock/UnlockProtocolInterface and by the unload.
struct Registry {
  // The set lock is waited for with a time-out; it is a mutex of the platform layer, whose
  // recursive ownership and timed waits every thread checker understands.
  HANDLE setLock = merovan::platform::create_mutex(false);
  std::recursive_mutex listLock;
  std::recursive_mutex useLock;
  // Checked before any lock is taken; while it is false, the list and lookup calls return failure
  // values.
  std::atomic<bool> initialised{false};
  // Singly linked through pNext, newest entry first.
  tagPROTOCOLINTERFACEENUM* head = nullptr;
  // Id of the protocol whose plug-in was last attached, or -1 when none is attached.
  std::atomic<std::int32_t> current{-1};
};

// Built on first use as a function-local static, so setLock is created at that point.
Registry& State() {
  static Registry registry;
  return registry;
}

// printf-style text cut to 255 units, as every line and box text of the registry.
std::u16string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 1024-byte UTF-8 buffer, where vsnprintf cuts longer output. It then converts the
// text to UTF-16 and keeps at most 255 units.
std::u16string Format(const char* format, ...) {
  char buffer[kTextUnits * 4];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  std::u16string text = merovan::link::utf8_to_utf16(buffer);
  if (text.size() > kTextUnits - 1) text.resize(kTextUnits - 1);
  return text;
}

void Debug(const std::u16string& line) {
  merovan::platform::debug_output(merovan::link::utf16_to_utf8(line));
}

void WarningBox(HWND owner, const std::u16string& text) {
  merovan::platform::ShowMessageBox(owner, text, u"MerovanWin",
                                    merovan::platform::kMbIconExclamation);
}

// Takes the list lock for the rest of the scope; false when the registry has no locks.
class ListGuard {
 public:
  // Reads initialised once. A guard made while the registry is shut down takes no lock and tests
  // false for its whole life.
  ListGuard() : ok_(State().initialised.load()) {
    if (ok_) State().listLock.lock();
  }
  ~ListGuard() {
    if (ok_) State().listLock.unlock();
  }
  ListGuard(const ListGuard&) = delete;
  ListGuard& operator=(const ListGuard&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  bool ok_;
};

// Linear search by id; callers hold the list lock.
tagPROTOCOLINTERFACEENUM* Find(BYTE id) {
  for (auto* e = State().head; e != nullptr; e = e->pNext) {
    if (e->bProtocol == id) return e;
  }
  return nullptr;
}

std::string AttributeText(const IXMLDOMNodePtr& node, const char16_t* name) {
  char16_t text[kTextUnits] = {};
  XMLNodeGetAttributeText(node, name, text, sizeof(text));
  return merovan::link::utf16_to_utf8(text);
}

struct ProtocolFile {
  IXMLDOMDocument2Ptr doc;
  std::string name;
  std::string pluginPath;
};

// The first protocol file beside the program whose id is the one asked for.
bool FindProtocolFile(BYTE id, ProtocolFile* found) {
  const std::string dir = merovan::platform::ExecutableDirectory();
  for (const std::string& file : merovan::platform::ListFiles(dir)) {
    const std::size_t xml = file.find(".xml");
    if (xml == std::string::npos) continue;
    const std::string path = dir + "/" + file;
    // Paths of 260 bytes or more are skipped.
    if (path.size() >= 260) continue;
    IXMLDOMDocument2Ptr doc = XMLDocOpen(merovan::link::utf8_to_utf16(path).c_str());
    if (!doc) continue;
    IXMLDOMNodePtr root = XMLDocRunXPath(doc, u"/protocol");
    if (!root) {
      XMLDocClose(doc);
      continue;
    }
    const std::string name = AttributeText(root, u"name");
    Debug(Format("%s\n", name.c_str()));
    std::uint32_t number = 0;
    if (SUCCEEDED(XMLNodeGetAttributeValue(root, u"id", &number)) && number == id) {
      *found = {doc, name, dir + "/" + file.substr(0, xml) + ".so"};
      return true;
    }
    XMLDocClose(doc);
  }
  return false;
}

// Loads and starts the plug-in of the entry; false after showing why it failed.
bool AttachPlugin(HWND owner, CHANNEL channel, tagPROTOCOLINTERFACEENUM* entry,
                  const ProtocolFile& file) {
  std::uint32_t error = 0;
  // hmodule is stored before ProtocolInit runs. So when a later step fails, the library stays
  // loaded in the entry and the following ClearProtocolInterface unloads it.
  entry->hmodule = merovan::platform::LoadDynamicLibrary(file.pluginPath, &error);
  if (entry->hmodule == nullptr) {
    Debug(u"Failed to load the library\n");
    // The extra advice depends on the load error; any other error adds no text.
    const char* reason =
        error == merovan::platform::kErrorModuleNotFound
            ? "The protocol DLL file could not be found.  Make sure it is in the same directory "
              "as the XML file of the same name."
        : error == merovan::platform::kErrorProcedureNotFound
            ? "The protocol file is intended for a different version of MerovanWin."
            : "";
    WarningBox(owner, Format("MerovanWin failed to attach the %s protocol (error %u).\r\n\r\n"
                             "The protocol may still be running on the Merovan, but its user "
                             "interface will not be displayed in MerovanWin.\r\n%s",
                             file.name.c_str(), error, reason));
    return false;
  }
  auto init = reinterpret_cast<ProtocolInitProc>(
      merovan::platform::FindLibrarySymbol(entry->hmodule, "ProtocolInit"));
  if (init == nullptr) {
    WarningBox(owner, Format("The protocol DLL file (%s) is invalid and cannot be attached.",
                             file.pluginPath.c_str()));
    return false;
  }
  // ProtocolInit returns the window that handles the protocol's messages; zero counts as failure.
  entry->hwndHandler = init(owner, channel);
  if (entry->hwndHandler == 0) {
    Debug(u"Failed to receive a message handler from the protocol\n");
    WarningBox(owner, Format("The protocol %s has configured itself incorrectly and must be "
                             "removed.\r\nMake sure that the protocol files are up to date.",
                             file.name.c_str()));
    return false;
  }
  Debug(Format("Thread 0x%x released the mutex\n", merovan::platform::current_thread_id()));
  return true;
}

}  // namespace

// The exchange means only the first call after a shutdown resets current; later calls change
// nothing and still return S_OK.
HRESULT InitProtocolInterface() {
  Registry& r = State();
  if (!r.initialised.exchange(true)) {
    std::lock_guard guard(r.listLock);
    r.current = -1;
  }
  return S_OK;
}

HRESULT ShutdownProtocolInterface() {
  // Detaches the current protocol while the registry still counts as initialised, because
  // ClearProtocolInterface refuses otherwise.
  ClearProtocolInterface(-1);
  State().initialised = false;
  return S_OK;
}

// An id that is already listed is not added again: the existing entry is handed back with its
// count untouched, and 0 is returned. A new entry starts with one reference and no plug-in, and
// goes to the front of the list.
BOOL AddProtocolInterface(BYTE id, IXMLDOMDocument2Ptr doc, tagPROTOCOLINTERFACEENUM** entry) {
  ListGuard guard;
  if (!guard) return 0;
  if (tagPROTOCOLINTERFACEENUM* existing = Find(id)) {
    if (entry != nullptr) *entry = existing;
    return 0;
  }
  auto* created = new tagPROTOCOLINTERFACEENUM{};
  created->pXMLDoc = std::move(doc);
  created->bProtocol = id;
  created->dwRefCount = 1;
  created->pNext = State().head;
  State().head = created;
  if (entry != nullptr) *entry = created;
  return 1;
}

tagPROTOCOLINTERFACEENUM* EnumProtocolInterface(tagPROTOCOLINTERFACEENUM* previous) {
  // Walks the list without the list lock; pass null to get the head.
  return previous == nullptr ? State().head : previous->pNext;
}

std::vector<IXMLDOMDocument2Ptr> merovan::desktop::RegisteredDocuments() {
  std::vector<IXMLDOMDocument2Ptr> docs;
  ListGuard guard;
  if (!guard) return docs;
  for (auto* e = State().head; e != nullptr; e = e->pNext) docs.push_back(e->pXMLDoc);
  return docs;
}

IXMLDOMDocument2Ptr LookupProtocolXMLDocument(BYTE id) {
  ListGuard guard;
  if (!guard) return {};
  tagPROTOCOLINTERFACEENUM* e = Find(id);
  return e == nullptr ? IXMLDOMDocument2Ptr() : e->pXMLDoc;
}

HWND LookupProtocolMessageHandler(BYTE id) {
  ListGuard guard;
  if (!guard) return 0;
  tagPROTOCOLINTERFACEENUM* e = Find(id);
  return e == nullptr ? 0 : e->hwndHandler;
}

DWORD ProtocolInterfaceAddRef(BYTE id) {
  ListGuard guard;
  if (!guard) return kNoEntry;
  tagPROTOCOLINTERFACEENUM* e = Find(id);
  // Returns the count after the increment.
  return e == nullptr ? kNoEntry : ++e->dwRefCount;
}

DWORD ProtocolInterfaceRelease(BYTE id) {
  ListGuard guard;
  if (!guard) return kNoEntry;
  tagPROTOCOLINTERFACEENUM* e = Find(id);
  // A count already at zero is reported as no entry rather than wrapped.
  if (e == nullptr || e->dwRefCount == 0) return kNoEntry;
  if (--e->dwRefCount > 0) return e->dwRefCount;
  // The last reference closes the document, unlinks the entry by walking to the link that points
  // at it, and frees the entry.
  XMLDocClose(e->pXMLDoc);
  tagPROTOCOLINTERFACEENUM** link = &State().head;
  while (*link != e) link = &(*link)->pNext;
  *link = e->pNext;
  delete e;
  return 0;
}

// A caller holds the use lock while it works with the attached plug-in. ClearProtocolInterface
// takes the same lock before unloading, so an unload waits until the holder unlocks.
HRESULT LockProtocolInterface() {
  if (!State().initialised) return E_FAIL;
  State().useLock.lock();
  return S_OK;
}

HRESULT UnlockProtocolInterface() {
  State().useLock.unlock();
  return S_OK;
}

// Asking for the protocol that is already current returns S_OK without reloading. Otherwise the
// old plug-in is detached, the protocol file for id is found, its entry is added and the plug-in
// attached. The nested ClearProtocolInterface calls wait on setLock while this call holds it,
// which relies on the recursive ownership stated for setLock.
HRESULT SetProtocolInterface(HWND owner, BYTE id, CHANNEL channel) {
  Registry& r = State();
  if (!r.initialised ||
      merovan::platform::wait_one(r.setLock, kSetLockTimeoutMs) != merovan::platform::WAIT_OBJECT_0) {
    return E_FAIL;
  }
  const std::uint32_t thread = merovan::platform::current_thread_id();
  Debug(Format("Thread 0x%x has mutex\n", thread));
  if (r.current == id) {
    Debug(Format("Thread 0x%x released the mutex since the protocol is already loaded\n", thread));
    merovan::platform::release_mutex(r.setLock);
    return S_OK;
  }
  if (r.current != -1) ClearProtocolInterface(r.current);

  ProtocolFile file;
  // No matching file gives E_NOTIMPL.
  if (!FindProtocolFile(id, &file)) {
    std::fputs("No protocol found.\n", stdout);
    std::fflush(stdout);
    ClearProtocolInterface(r.current);
    merovan::platform::release_mutex(r.setLock);
    return E_NOTIMPL;
  }

  HRESULT hr = E_FAIL;
  {
    std::lock_guard list(r.listLock);
    tagPROTOCOLINTERFACEENUM* entry = nullptr;
    // When the id is already listed, the newly opened document is closed, and the existing entry,
    // with its own document, receives the plug-in.
    if (!AddProtocolInterface(id, file.doc, &entry)) XMLDocClose(file.doc);
    // current is set before attaching, so that a failed attachment can be undone through it below.
    r.current = id;
    if (entry != nullptr && AttachPlugin(owner, channel, entry, file)) hr = S_OK;
  }
  // The partial attachment is undone after the list lock is released: the detach waits for the
  // use lock, whose holder may be looking an entry up.
  if (FAILED(hr)) ClearProtocolInterface(r.current);
  merovan::platform::release_mutex(r.setLock);
  return hr;
}

// An id of -1 means the current protocol and does nothing when none is attached. The plug-in is
// detached first and then one reference is dropped, so an entry that SetProtocolInterface added
// with one reference is removed here.
HRESULT ClearProtocolInterface(std::int32_t id) {
  Registry& r = State();
  if (id == -1) {
    if (r.current == -1) return S_OK;
    id = r.current;
  }
  if (!r.initialised ||
      merovan::platform::wait_one(r.setLock, merovan::platform::INFINITE) !=
          merovan::platform::WAIT_OBJECT_0) {
    return E_FAIL;
  }
  const BYTE protocol = static_cast<BYTE>(id);
  void* module = nullptr;
  {
    // Take the plug-in out of its entry under the list lock, then unload it under the use
    // lock alone, so that a holder of the use lock may still look entries up meanwhile.
    ListGuard list;
    if (tagPROTOCOLINTERFACEENUM* e = Find(protocol)) {
      module = e->hmodule;
      e->hmodule = nullptr;
      e->hwndHandler = 0;
    }
  }
  if (module != nullptr) {
    // ProtocolUnload is optional; the library is unloaded either way.
    auto unload = reinterpret_cast<ProtocolUnloadProc>(
        merovan::platform::FindLibrarySymbol(module, "ProtocolUnload"));
    std::lock_guard use(r.useLock);
    if (unload != nullptr) unload();
    merovan::platform::UnloadDynamicLibrary(module);
  }
  ProtocolInterfaceRelease(protocol);
  // current is reset only when the cleared id is the current one, so clearing another id leaves
  // the attached protocol recorded.
  if (r.current == id) r.current = -1;
  merovan::platform::release_mutex(r.setLock);
  return S_OK;
}
