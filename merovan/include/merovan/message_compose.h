// Composition: the values of a field tree (from ParseMessage or CreateMerovanBinaryMessage)
// written back into frame bytes, in tree order, big-endian for multi-byte numbers and
// bit-packed for bitfield members.
#pragma once

#include "merovan/api.h"
#include "merovan/hresult.h"
#include "merovan/parsed_message.h"

// Writes the chain's values into buffer. *size is the buffer's capacity on entry (the first
// *size bytes are zeroed first) and the number of bytes written on success. A field list
// takes at least its own size (bits or fields its members leave out are zero); a derived field
// takes nothing; u64, s64, float, ipv6address, union and unknown fields with a size fail with
// E_NOTIMPL (0x80004001). A buffer too small for a field gives E_OUTOFMEMORY (0x8007000E).
// On failure the bytes written so far stay and *size is unchanged. The tree must be made of
// the library's records.
MEROVAN_API HRESULT ComposeFields(PARSEDFIELD* list, BYTE* buffer, int* size);

// Reverses the order of the first count bytes in place; returns data.
MEROVAN_API void* FlipData(void* data, DWORD count);

// Does nothing; S_OK.
MEROVAN_API HRESULT GenerateMessageStructure(PARSEDFIELD* list, char16_t* buffer, DWORD* size);
