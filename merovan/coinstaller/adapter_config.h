// Configuration of the host's network adapter that a device presents: one fixed IPv4 address
// and mask, automatic addressing off (the network managers let go of it), IPv6 unbound, the
// adapter restarted, all under the system-wide configuration lock.
//
// An adapter is the kernel's network interface together with the device node that provides
// it; its instance (what the system calls the adapter's GUID) is the interface name. Once found,
// an adapter is followed by its interface index, so a rename or a re-plug meanwhile never turns
// a configuration onto another interface.
//
// A configuration either succeeds or leaves the adapter as it found it: the managers are asked
// to let go before anything changes, and when a later step fails, the link state, the IPv4
// addresses and the IPv6 switch are put back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "merovan/platform/devices.h"
#include "merovan/platform/netcfg.h"
#include "merovan/win_types.h"

namespace merovan::coinstaller {

struct NetworkAdapterComponent {
  std::string interfaceName;  // as it was when the adapter was found
  std::uint32_t interfaceIndex = 0;
  platform::devices::DeviceNode node;
};

// The adapter whose device node has the identifier, as it is now: the first of its interfaces
// that exists in the calling thread's network namespace. Logs each adapter it meets when log.
std::optional<NetworkAdapterComponent> FindNetworkAdapter(const std::string& adapterId,
                                                          bool log = false);

// The state of an adapter before a run changed it, and what the hand-over did, so that a run
// that fails can put everything back.
struct AdapterRestorePoint {
  bool saved = false;
  platform::netcfg::InterfaceState state;
  platform::netcfg::HandOver handOver;
};

// The whole configuration of the adapter whose device node has the identifier adapterId.
// 0 (also when no adapter has it), or 167 (lock), 1208, 31, 731, 1168 or a platform error.
DWORD ConfigureNetworkAdapter(const std::string& adapterId, const std::string& hostAddressText,
                              const std::string& maskText);

// The same for an adapter already found. When runStart is given and holds nothing yet, it
// receives the adapter's state as this configuration found it (taken under the lock) and the
// hand-over's record.
DWORD ConfigureFoundAdapter(const NetworkAdapterComponent& adapter,
                            const std::string& hostAddressText, const std::string& maskText,
                            AdapterRestorePoint* runStart);

// Puts the adapter back as the restore point has it, under the lock. 0 or the first error.
DWORD RestoreNetworkAdapter(const NetworkAdapterComponent& adapter,
                            const AdapterRestorePoint& point);

// Why the last configuration of this thread failed, for people: the lock not obtained (no
// right to take it, the holder that kept it, or what was wrong with the lock file), or the
// step of the adapter's configuration that failed. Empty after a configuration that succeeded.
struct ConfigurationNote {
  bool lockRefused = false;
  bool accessDenied = false;
  std::string holder;
  std::string problem;
  std::string failedStep;
};
ConfigurationNote LastConfigurationNote();

// 1 and the adapter's instance (interface name) when an adapter has that device identifier.
BOOL GetNetworkAdapterInstanceGuid(const std::string& adapterId, std::string* guid);

// 0 when the node is disabled or its status cannot be read, else 1.
BOOL IsNetworkAdapterEnabled(const platform::devices::DeviceNode& node);

// Brings the adapter up (1) or down (0); 1 on success.
BOOL EnableNetworkAdapter(const NetworkAdapterComponent& adapter, BOOL enable);

// The adapter's TCP/IP settings: the interface they belong to.
struct TcpipKey {
  std::uint32_t interfaceIndex = 0;
  std::string interfaceName;
};

// "Opens" the adapter's TCP/IP settings: key receives the interface when it exists. 0 or the
// platform's error.
DWORD OpenTcpipInterfaceKey(const NetworkAdapterComponent& adapter, TcpipKey& key);

// Sets the address and mask (either may be null: the other is kept). 87 when key is null.
// Automatic addressing is already off: the configuration hands the adapter over from the
// network managers before it changes anything.
DWORD ConfigureTcpIpRegKey(const TcpipKey* key, const std::string* hostAddressText,
                           const std::string* maskText);

// Switches off the bindings of the listed components to the adapter; 1 when every switch-off
// succeeded.
BOOL DisableMicrosoftNetworkProtocols(const NetworkAdapterComponent& component);

// The per-adapter steps, run under the lock. On failure the adapter is as it was before.
DWORD ConfigureAdapterComponent(const NetworkAdapterComponent& component,
                                const std::string& hostAddressText, const std::string& maskText,
                                AdapterRestorePoint* runStart = nullptr);

}  // namespace merovan::coinstaller
