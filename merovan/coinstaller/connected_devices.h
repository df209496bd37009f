// The attached devices of the family: USB, PCI and PC Card devices found by their identifier
// patterns, then the network devices of the list file that answer a probe.
#pragma once

#include "merovan/coinstaller/device_codes.h"
#include "merovan/win_types.h"

namespace merovan::coinstaller {

// Stores up to *count codes (the capacity on entry) and sets *count to the number found,
// which may be larger. A device may be counted more than once when several of its nodes
// match. codes may be null. 0, or 87 when count is null.
DWORD GetConnectedMerovans(MerovanDeviceCode* codes, DWORD* count);

}  // namespace merovan::coinstaller
