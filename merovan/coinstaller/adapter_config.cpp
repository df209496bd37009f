// Giving the host's adapter of a device its fixed address. The configuration runs under the
// system-wide configuration lock; the adapter is down from the first change until all of it
// is written, so nothing sees it half configured.
#include "merovan/coinstaller/adapter_config.h"

#include <array>
#include <cstdio>
#include <optional>

#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/coinstaller_settings.h"
#include "merovan/coinstaller/coinstaller_texts.h"
#include "merovan/coinstaller/device_lookup.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/log.h"
#include "merovan/platform/debugout.h"
#include "merovan/platform/netcfg.h"

namespace merovan::coinstaller {
namespace {

namespace devices = platform::devices;
namespace netcfg = platform::netcfg;

constexpr int kLockAttempts = 4;
constexpr char kClientDescription[] = "MEROVAN_CLIENT";

// The components whose bindings to the adapter are switched off, compared exactly.
constexpr std::array<const char*, 5> kUnboundComponents = {"ms_msclient", "ms_server", "ms_tcpip6",
                                                           "ms_lltdio", "ms_rspndr"};

// The adapters that a device node provides, in the configuration's order.
std::optional<std::vector<NetworkAdapterComponent>> adapter_components() {
  std::vector<devices::NetworkAdapter> adapters;
  if (devices::network_adapters(adapters) != 0) return std::nullopt;
  std::vector<NetworkAdapterComponent> out;
  for (auto& adapter : adapters)
    if (adapter.node) out.push_back({adapter.interface_name, *adapter.node});
  return out;
}

// The mask a bare address gets: that of its address class.
std::uint32_t class_mask(std::uint32_t address) {
  if (address >> 31 == 0) return 0xFF000000u;
  if (address >> 30 == 2) return 0xFFFF0000u;
  return 0xFFFFFF00u;
}

const char16_t* wide_or_null(const std::string* text, std::u16string& storage) {
  if (text == nullptr) return nullptr;
  storage = wide(*text);
  return storage.c_str();
}

}  // namespace

DWORD ConfigureNetworkAdapter(const std::string& adapterId, const std::string& hostAddressText,
                              const std::string& maskText) {
  WriteLog(texts::kEntry, texts::kConfigureNetworkAdapter, wide(adapterId).c_str(),
           wide(hostAddressText).c_str(), wide(maskText).c_str());

  netcfg::ConfigurationLock lock;
  const DWORD attempt = coinstaller_settings().lockAttemptMs;
  for (int i = 0; i < kLockAttempts && !lock.held(); ++i) {
    std::string holder;
    switch (lock.acquire(attempt, kClientDescription, holder)) {
      case netcfg::ConfigurationLock::Result::Acquired:
        break;
      case netcfg::ConfigurationLock::Result::AccessDenied:
        WriteLog(texts::kDetail, texts::kNoAccessToLock);
        WriteLog(texts::kDetail, texts::kLockGivenUp);
        return kErrorLockFailed;
      case netcfg::ConfigurationLock::Result::HeldByAnother:
        WriteLog(texts::kDetail, texts::kLockHeld, wide(holder).c_str());
        break;
      case netcfg::ConfigurationLock::Result::Failed:
        break;
    }
  }
  if (!lock.held()) {
    WriteLog(texts::kDetail, texts::kLockGivenUp);
    return kErrorLockFailed;
  }

  const auto components = adapter_components();
  if (!components) {
    WriteLog(texts::kDetail, texts::kFailedInitializeNetCfg);
    return kErrorNetCfgInitialize;
  }
  for (const auto& component : *components) {
    if (!equal_ignoring_case(devices::instance_id(component.node), adapterId)) continue;
    // Changes take effect as they are made; there is nothing left to apply afterwards.
    return ConfigureAdapterComponent(component, hostAddressText, maskText);
  }
  return 0;
}

DWORD ConfigureAdapterComponent(const NetworkAdapterComponent& component,
                                const std::string& hostAddressText, const std::string& maskText) {
  const std::string id = fit_units(devices::instance_id(component.node), 200);
  if (id.empty()) {
    WriteLog(texts::kDetail, texts::kNoComponentId);
    return kErrorNotFound;
  }
  if (!FindPresentDevice(id, nullptr)) {
    WriteLog(texts::kDetail, texts::kNoDeviceInfo);
    return kErrorNotFound;
  }
  if (!EnableNetworkAdapter(component, 0)) {
    WriteLog(texts::kDetail, texts::kFailedDisable);
    return kErrorGenFailure;
  }
  if (component.interfaceName.empty()) {
    WriteLog(texts::kDetail, texts::kNoComponentGuid);
    return kErrorNotFound;
  }
  std::string key;
  if (const DWORD error = OpenTcpipInterfaceKey(component.interfaceName, key)) {
    WriteLog(texts::kDetail, texts::kFailedOpenTcpip);
    return error;
  }
  if (const DWORD error = ConfigureTcpIpRegKey(&key, &hostAddressText, &maskText)) {
    WriteLog(texts::kDetail, texts::kFailedConfigureTcpip);
    return error;
  }
  if (!DisableMicrosoftNetworkProtocols(component)) {
    WriteLog(texts::kDetail, texts::kFailedExtraProtocols);
    return kErrorExtraProtocols;
  }
  // NetBIOS over TCP/IP has no per-interface switch on this platform; nothing to write.
  if (!EnableNetworkAdapter(component, 1)) {
    WriteLog(texts::kDetail, texts::kFailedReenable);
    return kErrorGenFailure;
  }
  return 0;
}

DWORD ConfigureTcpIpRegKey(const std::string* key, const std::string* hostAddressText,
                           const std::string* maskText) {
  std::u16string host, mask;
  WriteLog(texts::kEntry, texts::kConfigureTcpIpRegKey, wide_or_null(hostAddressText, host),
           wide_or_null(maskText, mask));
  if (key == nullptr) return kErrorInvalidParameter;
  // Automatic addressing off: no manager may change the interface from now on.
  const DWORD handedOver = netcfg::take_over_from_managers(*key);
  if (hostAddressText == nullptr && maskText == nullptr) return handedOver;

  std::uint32_t address = 0, netmask = 0;
  const bool current = netcfg::current_ipv4(*key, address, netmask);
  if (hostAddressText != nullptr && !parse_dotted(fit_units(*hostAddressText, 32), address))
    return kErrorInvalidParameter;
  if (maskText != nullptr) {
    if (!parse_dotted(fit_units(*maskText, 32), netmask)) return kErrorInvalidParameter;
  } else if (!current) {
    netmask = class_mask(address);
  }
  if (hostAddressText == nullptr && !current) return handedOver;  // a mask with no address
  const DWORD set = netcfg::set_ipv4_address(*key, address, netmask);
  return handedOver != 0 ? handedOver : set;
}

BOOL DisableMicrosoftNetworkProtocols(const NetworkAdapterComponent& component) {
  WriteLog(texts::kEntry, texts::kDisableProtocols, static_cast<const void*>(&component));
  std::vector<netcfg::Binding> bindings;
  if (netcfg::protocol_bindings(component.interfaceName, bindings) != 0) return 1;
  bool failed = false;
  for (const auto& binding : bindings) {
    char line[256];
    std::snprintf(line, sizeof line, texts::kBindingPath, binding.component.c_str(),
                  binding.display_name.c_str(), binding.enabled ? "TRUE" : "FALSE");
    platform::debug_output(line);
    bool listed = false;
    for (const char* name : kUnboundComponents) listed = listed || binding.component == name;
    if (!listed) continue;
    if (netcfg::disable_binding(component.interfaceName, binding.component) != 0) {
      WriteLog(texts::kDetail, texts::kFailedDisableComponent, wide(binding.component).c_str());
      failed = true;
    }
  }
  return failed ? 0 : 1;
}

BOOL EnableNetworkAdapter(const NetworkAdapterComponent& adapter, BOOL enable) {
  WriteLog(texts::kEntry, texts::kEnableNetworkAdapter,
           wide(fit_units(devices::instance_id(adapter.node), 256)).c_str());
  if (const DWORD error = netcfg::set_interface_up(adapter.interfaceName, enable != 0)) {
    WriteLog(texts::kDetail, texts::kFailedClassInstaller, error);
    return 0;
  }
  return 1;
}

BOOL IsNetworkAdapterEnabled(const DeviceNode& node) {
  WriteLog(texts::kEntry, texts::kIsNetworkAdapterEnabled,
           wide(fit_units(devices::instance_id(node), 256)).c_str());
  return devices::status(node) == devices::NodeStatus::Enabled ? 1 : 0;
}

BOOL GetNetworkAdapterInstanceGuid(const std::string& adapterId, std::string* guid) {
  BOOL found = 0;
  std::vector<devices::NetworkAdapter> adapters;
  if (devices::network_adapters(adapters) != 0)
    WriteLog(texts::kDetail, texts::kFailedEnumComponents);
  for (const auto& adapter : adapters) {
    if (!adapter.node) continue;
    const std::string id = devices::instance_id(*adapter.node);
    if (id.empty()) continue;
    WriteLog(texts::kDetail, texts::kFoundAdapter, wide(id).c_str());
    if (equal_ignoring_case(id, adapterId)) {
      if (guid != nullptr) *guid = adapter.interface_name;
      found = 1;
      break;
    }
  }
  WriteLog(texts::kDetail, texts::kInstanceGuidResult, found);
  return found;
}

DWORD OpenTcpipInterfaceKey(const std::string& guid, std::string& key) {
  if (const DWORD error = netcfg::check_interface(guid)) return error;
  key = guid;
  return 0;
}

}  // namespace merovan::coinstaller
