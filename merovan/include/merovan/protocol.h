// The protocol registry: the schema document of each protocol id (the class byte of a frame
// header) and, for the one protocol that is attached, its plug-in and message-handler window.
//
// A protocol file is an XML file beside the running program whose root element is
// <protocol name="..." id="..."/>; its plug-in is the shared library beside it with ".xml"
// replaced by ".so" (radio.xml, radio.so). The plug-in exports, with C linkage,
//   HWND ProtocolInit(HWND owner, CHANNEL channel);  (null for failure)
//   void ProtocolUnload(void);
//
// Locks: the set lock (attach and detach), the list lock (the list and the entries' members)
// and the use lock (held by callers while they use a plug-in's window or code; a plug-in is
// unloaded only while it is held). All three are recursive. The set lock comes first; the
// library never waits for the use lock while it holds the list lock, so a thread that holds
// the use lock may call every lookup, also while another thread attaches or detaches.
//
// EnumProtocolInterface takes no lock: walk the list only while no protocol is being
// attached, detached or released.
#pragma once

#include <cstdint>

#include "merovan/api.h"
#include "merovan/hresult.h"
#include "merovan/interface_record.h"
#include "merovan/win_types.h"
#include "merovan/xml.h"

struct tagPROTOCOLINTERFACEENUM {
  tagPROTOCOLINTERFACEENUM* pNext;
  IXMLDOMDocument2Ptr pXMLDoc;
  BYTE bProtocol;
  void* hmodule;  // the loaded plug-in, or null
  HWND hwndHandler;
  DWORD dwRefCount;
};

using ProtocolInitProc = HWND (*)(HWND owner, CHANNEL channel);
using ProtocolUnloadProc = void (*)();

MEROVAN_API HRESULT InitProtocolInterface();
MEROVAN_API HRESULT ShutdownProtocolInterface();
MEROVAN_API BOOL AddProtocolInterface(BYTE id, IXMLDOMDocument2Ptr doc,
                                      tagPROTOCOLINTERFACEENUM** entry);
MEROVAN_API tagPROTOCOLINTERFACEENUM* EnumProtocolInterface(tagPROTOCOLINTERFACEENUM* previous);
MEROVAN_API IXMLDOMDocument2Ptr LookupProtocolXMLDocument(BYTE id);
MEROVAN_API HWND LookupProtocolMessageHandler(BYTE id);
MEROVAN_API DWORD ProtocolInterfaceAddRef(BYTE id);
MEROVAN_API DWORD ProtocolInterfaceRelease(BYTE id);
MEROVAN_API HRESULT LockProtocolInterface();
MEROVAN_API HRESULT UnlockProtocolInterface();
MEROVAN_API HRESULT SetProtocolInterface(HWND owner, BYTE id, CHANNEL channel);
MEROVAN_API HRESULT ClearProtocolInterface(std::int32_t id);
