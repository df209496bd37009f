// Configuration of the host's network adapter that a device presents: one fixed IPv4 address
// and mask, automatic addressing off (the network managers let go of it), IPv6 unbound, the
// adapter restarted, all under the system-wide configuration lock.
//
// An adapter is the kernel's network interface together with the device node that provides
// it; its instance (what the system calls the adapter's GUID) is the interface name.
#pragma once

#include <string>

#include "merovan/platform/devices.h"
#include "merovan/win_types.h"

namespace merovan::coinstaller {

struct NetworkAdapterComponent {
  std::string interfaceName;
  platform::devices::DeviceNode node;
};

// The whole configuration of the adapter whose device node has the identifier adapterId.
// 0 (also when no adapter has it), or 167 (lock), 1208, 31, 731, 1168 or a platform error.
DWORD ConfigureNetworkAdapter(const std::string& adapterId, const std::string& hostAddressText,
                              const std::string& maskText);

// 1 and the adapter's instance (interface name) when an adapter has that device identifier.
BOOL GetNetworkAdapterInstanceGuid(const std::string& adapterId, std::string* guid);

// 0 when the node is disabled or its status cannot be read, else 1.
BOOL IsNetworkAdapterEnabled(const platform::devices::DeviceNode& node);

// Brings the adapter up (1) or down (0); 1 on success.
BOOL EnableNetworkAdapter(const NetworkAdapterComponent& adapter, BOOL enable);

// "Opens" the adapter's TCP/IP settings: key receives the interface when it exists. 0 or the
// platform's error.
DWORD OpenTcpipInterfaceKey(const std::string& guid, std::string& key);

// Hands the interface over from the network managers, then sets the address and mask (either
// may be null: the other is kept). 87 when key is null.
DWORD ConfigureTcpIpRegKey(const std::string* key, const std::string* hostAddressText,
                           const std::string* maskText);

// Switches off the bindings of the listed components to the adapter; 1 when every switch-off
// succeeded.
BOOL DisableMicrosoftNetworkProtocols(const NetworkAdapterComponent& component);

// The per-adapter steps, run under the lock.
DWORD ConfigureAdapterComponent(const NetworkAdapterComponent& component,
                                const std::string& hostAddressText, const std::string& maskText);

}  // namespace merovan::coinstaller
