// Configuring the host's adapter of a device so that the device answers over its network
// function: first by the address rule of its serial number, then by the address it reports
// in discovery; and the power management of the family's PC Cards.
#pragma once

#include <optional>

#include "merovan/coinstaller/device_codes.h"
#include "merovan/win_types.h"

namespace merovan::coinstaller {

// 0 when the device answers (also when it already did), else 1168, 87, 487, the result of
// the configuration, or 31 when neither attempt made it answer. Anything but 0 leaves the
// adapter as it was before the call.
DWORD AutoConfigureNetworkAdapter(MerovanDeviceCode code);

// Configures the adapter from the address and mask that the device reports on its own link,
// once the link answers ARP for that address with the family's hardware address: the host
// gets FallbackHostAddress (address_rules.h). 0 when the device then answers; otherwise the
// adapter is as it was.
DWORD ConfigureMerovanByBroadcast(MerovanDeviceCode code);

// The result of the auto-configuration that the last CoDeviceInstall call of this thread ran,
// which CoDeviceInstall does not pass on; none when that call configured nothing.
std::optional<DWORD> LastAutoConfiguration();

// Lets the runtime power management of every PC Card of the family act.
void ApplyPcmciaPowerManagement();

}  // namespace merovan::coinstaller
