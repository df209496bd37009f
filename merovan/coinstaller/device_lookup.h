// Finding present devices by identifier: all devices that match a list of patterns, and the
// one device with a given identifier.
#pragma once

#include <string>
#include <vector>

#include "merovan/platform/devices.h"
#include "merovan/win_types.h"

namespace merovan::coinstaller {

using platform::devices::DeviceNode;

// For each pattern in order, the devices whose enumerator it is; when it is none, the devices
// under the pattern's enumerator ("USB", "PCI", "PCMCIA") whose identifiers begin with it. A
// device may be listed more than once. 1 with a non-empty list, else 0.
BOOL EnumerateMatchingDevices(const std::vector<std::string>& patterns,
                              std::vector<DeviceNode>& list);

// 1 and the node when a present device has the identifier, else 0.
BOOL FindPresentDevice(const std::string& instanceId, DeviceNode* node);

}  // namespace merovan::coinstaller
