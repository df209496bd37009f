// ROM files and downloads: what a ROM file is (GetIMPInfo) and how it reaches a device over an
// open connection (DownloadToMerovan and the three procedures it chooses from).
//
// A ROM file is "BIN:", a 32-bit value, then records back to back up to the end of the file,
// each a 4-byte load address, 2 bytes for the device, a 16-bit data length n and n data bytes
// (numbers big-endian). The first record's load address tells what the file loads: a protocol
// for channel 1 or 2, a controller program or firmware.
//
// A download runs on the calling thread and uses the connection's receive path: no other
// receive may run on the connection meanwhile. Failures record their reason as the
// connection's last error (errors.h): 20 file not found or not a ROM file, 21 file corrupt, 22
// the download did not finish, 23 no answer to a query, 24 controller already present, 25 the
// device rejected the download or objected during the record stream, 27 to 29 the device's
// protocol start status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "merovan/api.h"
#include "merovan/hresult.h"
#include "merovan/interface_record.h"
#include "merovan/win_types.h"

// Items of tagIMPINFO::mask: on entry the items wanted, on return the items found.
inline constexpr DWORD IMPINFO_VERSION = 0x01;
inline constexpr DWORD IMPINFO_BUILD = 0x02;
inline constexpr DWORD IMPINFO_LOAD_ADDRESS = 0x04;
inline constexpr DWORD IMPINFO_PROTOCOL_ID = 0x08;
inline constexpr DWORD IMPINFO_KIND = 0x10;  // also yields IMPINFO_LOAD_ADDRESS
inline constexpr DWORD IMPINFO_ALL = 0x1F;

// tagIMPINFO::kind.
inline constexpr DWORD IMPKIND_PROTOCOL_CHANNEL1 = 0;
inline constexpr DWORD IMPKIND_PROTOCOL_CHANNEL2 = 1;
inline constexpr DWORD IMPKIND_CONTROLLER = 2;
inline constexpr DWORD IMPKIND_FIRMWARE = 3;  // firmware, or a file of no known kind

// What GetIMPInfo reports about a ROM file.
struct tagIMPINFO {
  DWORD mask;
  DWORD kind;
  const char16_t* kindName;  // static text, e.g. u"Merovan Protocol File (Channel 1)"
  char version[16];          // version token, terminated, cut to 15 characters
  char build[32];            // the 20 characters before the protocol identifier's "%"
  DWORD loadAddress;         // the first record's load address
  BYTE protocolId;           // the two hexadecimal digits after the "%"
  BYTE reserved[3];
};
using IMPINFO = tagIMPINFO;

static_assert(offsetof(tagIMPINFO, mask) == 0);
static_assert(offsetof(tagIMPINFO, kind) == 4);
static_assert(offsetof(tagIMPINFO, kindName) == 8);
static_assert(offsetof(tagIMPINFO, version) == 16);
static_assert(offsetof(tagIMPINFO, build) == 32);
static_assert(offsetof(tagIMPINFO, loadAddress) == 64);
static_assert(offsetof(tagIMPINFO, protocolId) == 68);
static_assert(sizeof(tagIMPINFO) == 72);

// Progress of a download: called on the downloading thread after every 6th record and once
// after the last, with the bytes of the file sent so far (file header included) and the file's
// size.
using DOWNLOADPROGRESSPROC = void (*)(tagMVINTF* conn, std::int32_t sent, std::int32_t total,
                                      void* context);

// Fills info with the items its mask asks for and sets the mask to the items found. 1 when the
// file is a ROM file, or when the kind was not asked for; 0 when the file cannot be opened, or
// the kind was asked for and the file is not a ROM file.
MEROVAN_API int GetIMPInfo(const char16_t* path, tagIMPINFO* info);

// Downloads the file with the procedure its kind calls for: NewDownloadProtocol for a protocol,
// NewDownloadController for a controller program, NewDownloadBinary otherwise. S_OK, or E_FAIL
// with conn's last error telling why (E_INVALIDARG for a null conn, last error 8 in the shared
// slot).
extern "C" MEROVAN_API HRESULT DownloadToMerovan(tagMVINTF* conn, const char16_t* path);

// The record download: begin, one frame per record, end; 1 when the device reported the
// download complete, else 0.
MEROVAN_API int NewDownloadBinary(void* conn, const char16_t* path);

// Announces the protocol to the channel the file's kind names, downloads its records, starts
// it and reads the channel's version back: 1 on success, else 0.
MEROVAN_API int NewDownloadProtocol(void* conn, const char16_t* path);

// Checks that no controller program is loaded, downloads the file's records, starts the
// controller and reads its version back: 1 on success, else 0.
MEROVAN_API int NewDownloadController(void* conn, const char16_t* path);

// Sets the process-wide progress callback (null: none) and its context; returns the previous
// callback. The context is stored first, so a download running meanwhile may see the new
// context with the old callback once.
MEROVAN_API DOWNLOADPROGRESSPROC SetDownloadProgressCallback(DOWNLOADPROGRESSPROC callback,
                                                             void* context);
