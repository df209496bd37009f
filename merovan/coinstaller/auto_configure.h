// Configuring the host's adapter of a device so that the device answers over its network
// function: first by the address rule of its serial number, then by the address it reports
// in discovery; and the power management of the family's PC Cards.
#pragma once

#include "merovan/coinstaller/device_codes.h"
#include "merovan/win_types.h"

namespace merovan::coinstaller {

// 0 when the device answers (also when it already did), else 1168, 87, 487, the result of
// the configuration, or 31 when neither attempt made it answer.
DWORD AutoConfigureNetworkAdapter(MerovanDeviceCode code);

// Configures the adapter from the address and mask that the device reports: the host gets the
// device's network address with 6 added to its last byte. 0 when the device then answers.
DWORD ConfigureMerovanByBroadcast(MerovanDeviceCode code);

// Lets the runtime power management of every PC Card of the family act.
void ApplyPcmciaPowerManagement();

}  // namespace merovan::coinstaller
