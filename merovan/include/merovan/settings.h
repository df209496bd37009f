// Saved line settings of serial interfaces, kept per user under
// software\Kelderan\<program>\Interfaces\<address>, where <program> is the host executable's
// file name up to its first dot.
#pragma once

#include "merovan/api.h"
#include "merovan/hresult.h"
#include "merovan/interface_record.h"
#include "merovan/registry_key.h"

// Opens the settings key software\Kelderan\<program> of the current user, creating it when
// missing; disposition (optional) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. The
// key, which the caller closes with RegCloseKey, or null when the store refuses.
MEROVAN_API HKEY OpenMerovanKey(DWORD* disposition);

// Writes DataRate, Handshaking (1: CTS flow control with RTS handshake, else 0), Parity and
// DataBits of a serial interface's line settings. S_OK; E_FAIL when the store refuses;
// E_INVALIDARG for a null record or one that is not a serial interface.
MEROVAN_API HRESULT SaveInterfaceSettings(const tagMVINTF* intf);

// Reads the four values back into lineSettings, each stored as soon as it is accepted:
// DataRate at least 2400, Handshaking 0 or 1, DataBits 7 or 8. E_FAIL on a missing or refused
// value (values stored before it stay stored); E_INVALIDARG as for saving.
MEROVAN_API HRESULT LoadInterfaceSettings(tagMVINTF* intf);
