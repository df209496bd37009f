// Discovery of Merovan devices on the host's networks: both discovery requests go out of every
// IPv4 adapter (to its subnet's broadcast address, or to the server of a dial-up link), and
// every device that answers within 300 ms is reported once, with its address, subnet mask,
// serial number, hardware address and two identity texts.
//
// The caller sets cbSize of the first record (172 wide, 96 narrow) and the capacity in *count;
// on return *count holds the number of devices found (at most the capacity). Each record is
// written with the first record's cbSize bytes (at most the record size). Every fixed offset
// is held by a static_assert below.
#pragma once

#include <cstddef>

#include "merovan/api.h"
#include "merovan/win_types.h"

struct tagMVDISCINFOW {
  DWORD cbSize;            // 172, set by the caller in the first record
  WCHAR szAddress[16];     // the device's IPv4 address, dotted
  WCHAR szSubnetMask[16];  // its subnet mask, dotted (from the address reply)
  WCHAR szIdentity1[16];   // identity text 1 (10 characters)
  DWORD dwSerialNumber;
  WCHAR szIdentity2[16];   // identity text 2 (10 characters)
  WCHAR szMacAddress[18];  // hardware address text (17 characters)
};
static_assert(sizeof(tagMVDISCINFOW) == 172);
static_assert(offsetof(tagMVDISCINFOW, szAddress) == 4);
static_assert(offsetof(tagMVDISCINFOW, szSubnetMask) == 36);
static_assert(offsetof(tagMVDISCINFOW, szIdentity1) == 68);
static_assert(offsetof(tagMVDISCINFOW, dwSerialNumber) == 100);
static_assert(offsetof(tagMVDISCINFOW, szIdentity2) == 104);
static_assert(offsetof(tagMVDISCINFOW, szMacAddress) == 136);

// The same in 8-bit text of the system code page.
struct tagMVDISCINFOA {
  DWORD cbSize;  // 96, set by the caller in the first record
  char szAddress[16];
  char szSubnetMask[16];
  char szIdentity1[16];
  DWORD dwSerialNumber;
  char szIdentity2[16];
  char szMacAddress[18];
  BYTE reserved[6];  // zero
};
static_assert(sizeof(tagMVDISCINFOA) == 96);
static_assert(offsetof(tagMVDISCINFOA, szAddress) == 4);
static_assert(offsetof(tagMVDISCINFOA, szSubnetMask) == 20);
static_assert(offsetof(tagMVDISCINFOA, szIdentity1) == 36);
static_assert(offsetof(tagMVDISCINFOA, dwSerialNumber) == 52);
static_assert(offsetof(tagMVDISCINFOA, szIdentity2) == 56);
static_assert(offsetof(tagMVDISCINFOA, szMacAddress) == 72);
static_assert(offsetof(tagMVDISCINFOA, reserved) == 90);

// Both return 1; a count of 0 means nothing was found. 0 only for a null count (nothing
// done) or, in the narrow form, when the working copy cannot be allocated (count 0).
MEROVAN_API BOOL DiscoverNetworkMerovansW(tagMVDISCINFOW* records, DWORD* count);
MEROVAN_API BOOL DiscoverNetworkMerovansA(tagMVDISCINFOA* records, DWORD* count);
