// Giving the host's adapter of a device its fixed address. The configuration runs under the
// system-wide configuration lock; the adapter is down from the first change until all of it
// is written, so nothing sees it half configured, and a step that fails puts back what the
// steps before it changed.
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
#include "merovan/platform/system_errors.h"

namespace merovan::coinstaller {
namespace {

namespace devices = platform::devices;
namespace netcfg = platform::netcfg;

// Each attempt waits up to lockAttemptMs, so the lock is given up after at most four such waits.
constexpr int kLockAttempts = 4;
constexpr char kClientDescription[] = "MEROVAN_CLIENT";

// The components whose bindings to the adapter are switched off, compared exactly.
constexpr std::array<const char*, 5> kUnboundComponents = {"ms_msclient", "ms_server", "ms_tcpip6",
                                                           "ms_lltdio", "ms_rspndr"};

// Kept per thread, so a configuration writes into the note of the thread that ran it, and
// LastConfigurationNote reads the calling thread's own note.
thread_local ConfigurationNote t_note;

// The adapter of the identifier: 0 and the adapter, 0 and none when no adapter has it, or the
// error of reading the adapters. With mustExist, only an interface that exists in the calling
// thread's network namespace counts (one that is to be changed); otherwise one the device tree
// lists is enough, and its index is 0 when the namespace does not have it.
DWORD find_adapter(const std::string& adapterId, bool log, bool mustExist,
                   std::optional<NetworkAdapterComponent>& found) {
  // Cleared first, so a read error or no match leaves found empty.
  found.reset();
  std::vector<devices::NetworkAdapter> adapters;
  if (const DWORD error = devices::network_adapters(adapters)) return error;
  for (const auto& adapter : adapters) {
    if (!adapter.node) continue;
    const std::string id = devices::instance_id(*adapter.node);
    if (id.empty()) continue;
    if (log) WriteLog(texts::kDetail, texts::kFoundAdapter, wide(id).c_str());
    // Case is ignored. The first adapter that matches and passes the index check below wins.
    if (!equal_ignoring_case(id, adapterId)) continue;
    std::uint32_t index = 0;
    // When mustExist is set and the index cannot be read, the search goes on to later adapters
    // with the same identifier. Without mustExist, the adapter is taken as it is.
    if (netcfg::interface_index(adapter.interface_name, index) != 0 && mustExist) continue;
    found = NetworkAdapterComponent{adapter.interface_name, index, *adapter.node};
    return 0;
  }
  return 0;
}

// The mask a bare address gets: that of its address class.
std::uint32_t class_mask(std::uint32_t address) {
  if (address >> 31 == 0) return 0xFF000000u;
  if (address >> 30 == 2) return 0xFFFF0000u;
  return 0xFFFFFF00u;
}

// The result points into storage, so storage must outlive its use. Null stays null, so a missing
// text reaches the log as null.
const char16_t* wide_or_null(const std::string* text, std::u16string& storage) {
  if (text == nullptr) return nullptr;
  storage = wide(*text);
  return storage.c_str();
}

// Takes the configuration lock in four attempts; 0, or 167 with the refusal recorded.
DWORD take_lock(netcfg::ConfigurationLock& lock) {
  // A note left by an earlier configuration on this thread never carries into this one.
  t_note = ConfigurationNote{};
  const DWORD attempt = coinstaller_settings().lockAttemptMs;
  // held() is checked before each attempt, so the loop ends as soon as one attempt succeeds.
  for (int i = 0; i < kLockAttempts && !lock.held(); ++i) {
    std::string holder;
    switch (lock.acquire(attempt, kClientDescription, holder)) {
      case netcfg::ConfigurationLock::Result::Acquired:
        break;
      case netcfg::ConfigurationLock::Result::AccessDenied:
        WriteLog(texts::kDetail, texts::kNoAccessToLock);
        WriteLog(texts::kDetail, texts::kLockGivenUp);
        // A refused right is not retried. The lock is given up at once, with both flags set.
        t_note = ConfigurationNote{true, true, "", lock.problem(), ""};
        return kErrorLockFailed;
      case netcfg::ConfigurationLock::Result::HeldByAnother:
        WriteLog(texts::kDetail, texts::kLockHeld, wide(holder).c_str());
        t_note = ConfigurationNote{true, false, holder, lock.problem(), ""};
        break;
      case netcfg::ConfigurationLock::Result::Failed:
        WriteLog(texts::kDetail, texts::kLockUnusable, wide(lock.problem()).c_str());
        t_note = ConfigurationNote{true, false, "", lock.problem(), ""};
        break;
    }
  }
  if (!lock.held()) {
    WriteLog(texts::kDetail, texts::kLockGivenUp);
    return kErrorLockFailed;
  }
  // Once the lock is held, refusals from earlier attempts are cleared, so the note only describes
  // a configuration that failed.
  t_note = ConfigurationNote{};
  return 0;
}

}  // namespace

// The read error is dropped here, so a failure to read the adapters looks the same as no adapter
// at all.
std::optional<NetworkAdapterComponent> FindNetworkAdapter(const std::string& adapterId, bool log) {
  std::optional<NetworkAdapterComponent> found;
  find_adapter(adapterId, log, true, found);
  return found;
}

ConfigurationNote LastConfigurationNote() { return t_note; }

DWORD ConfigureNetworkAdapter(const std::string& adapterId, const std::string& hostAddressText,
                              const std::string& maskText) {
  WriteLog(texts::kEntry, texts::kConfigureNetworkAdapter, wide(adapterId).c_str(),
           wide(hostAddressText).c_str(), wide(maskText).c_str());
  // The adapter is looked up only once the lock is held.
  netcfg::ConfigurationLock lock;
  if (const DWORD error = take_lock(lock)) return error;
  std::optional<NetworkAdapterComponent> adapter;
  // Only a failure to read the adapters is an error. When no adapter has the identifier, the call
  // falls through to 0 below.
  if (find_adapter(adapterId, false, true, adapter) != 0) {
    WriteLog(texts::kDetail, texts::kFailedInitializeNetCfg);
    return kErrorNetCfgInitialize;
  }
  // Changes take effect as they are made; there is nothing left to apply afterwards.
  return adapter ? ConfigureAdapterComponent(*adapter, hostAddressText, maskText) : 0;
}

DWORD ConfigureFoundAdapter(const NetworkAdapterComponent& adapter,
                            const std::string& hostAddressText, const std::string& maskText,
                            AdapterRestorePoint* runStart) {
  WriteLog(texts::kEntry, texts::kConfigureNetworkAdapter,
           wide(devices::instance_id(adapter.node)).c_str(), wide(hostAddressText).c_str(),
           wide(maskText).c_str());
  netcfg::ConfigurationLock lock;
  if (const DWORD error = take_lock(lock)) return error;
  return ConfigureAdapterComponent(adapter, hostAddressText, maskText, runStart);
}

DWORD RestoreNetworkAdapter(const NetworkAdapterComponent& adapter,
                            const AdapterRestorePoint& point) {
  // Nothing was saved when the run never got past the hand-over, so there is nothing to put back.
  if (!point.saved) return 0;
  // What went wrong in the run stays what the run reports.
  const ConfigurationNote note = t_note;
  netcfg::ConfigurationLock lock;
  DWORD error = take_lock(lock);
  if (error == 0) {
    // take_lock clears the note when it succeeds, so the run's note is written back. When the lock
    // is refused, the note describes that refusal instead.
    t_note = note;
    error = netcfg::restore_state(adapter.interfaceIndex, point.state);
    // Called whatever restore_state returned, so the managers get the adapter back even when its
    // state could not be put back.
    netcfg::give_back_to_managers(point.handOver);
  }
  if (error == 0)
    WriteLog(texts::kDetail, texts::kAdapterRestored, wide(adapter.interfaceName).c_str());
  else
    WriteLog(texts::kDetail, texts::kAdapterNotRestored, wide(adapter.interfaceName).c_str(),
             static_cast<int>(error));
  return error;
}

DWORD ConfigureAdapterComponent(const NetworkAdapterComponent& component,
                                const std::string& hostAddressText, const std::string& maskText,
                                AdapterRestorePoint* runStart) {
  const std::string id = fit_units(devices::instance_id(component.node), 200);
  if (id.empty()) {
    WriteLog(texts::kDetail, texts::kNoComponentId);
    return kErrorNotFound;
  }
  // Both checks come before any state is saved, so a device that is gone returns kErrorNotFound
  // with nothing changed and no failed step noted.
  if (!FindPresentDevice(id, nullptr)) {
    WriteLog(texts::kDetail, texts::kNoDeviceInfo);
    return kErrorNotFound;
  }
  // What the adapter is now, so that a failure below can put it back; and the managers let go
  // before anything changes, so that a hand-over that fails changes nothing.
  netcfg::InterfaceState before;
  if (const DWORD error = netcfg::save_state(component.interfaceIndex, before)) {
    WriteLog(texts::kDetail, texts::kNoComponentGuid);
    // A missing interface becomes the co-installer's not-found code. Other errors pass through
    // unchanged.
    return error == platform::ERROR_FILE_NOT_FOUND ? kErrorNotFound : error;
  }
  netcfg::HandOver handOver;
  // A failed hand-over returns directly rather than through fail, because nothing has changed yet
  // and there is nothing to restore.
  if (const DWORD error = netcfg::take_over_from_managers(component.interfaceIndex, handOver)) {
    WriteLog(texts::kDetail, texts::kHandOverFailed, wide(component.interfaceName).c_str(),
             static_cast<int>(error));
    t_note.failedStep = "the network managers did not let go of the adapter";
    return error;
  }
  // Only the first configuration of a run fills runStart. The later broadcast configuration then
  // leaves the state from before the run in place, and RestoreNetworkAdapter goes back to that
  // state.
  if (runStart != nullptr && !runStart->saved)
    *runStart = AdapterRestorePoint{true, before, handOver};
  // Every step after the hand-over fails through here. It records the step for
  // LastConfigurationNote, puts back the state saved above, logs whether that worked and gives the
  // adapter back to the managers. It returns the step's error, not the restore's.
  auto fail = [&](DWORD error, const char* step) {
    t_note.failedStep = step;
    if (const DWORD restored = netcfg::restore_state(component.interfaceIndex, before))
      WriteLog(texts::kDetail, texts::kAdapterNotRestored, wide(component.interfaceName).c_str(),
               static_cast<int>(restored));
    else
      WriteLog(texts::kDetail, texts::kAdapterRestored, wide(component.interfaceName).c_str());
    netcfg::give_back_to_managers(handOver);
    return error;
  };

  // The adapter goes down first, so nothing uses it while its address and bindings change. The
  // last step brings it up again.
  if (!EnableNetworkAdapter(component, 0)) {
    WriteLog(texts::kDetail, texts::kFailedDisable);
    return fail(kErrorGenFailure, "the adapter could not be brought down");
  }
  TcpipKey key;
  if (const DWORD error = OpenTcpipInterfaceKey(component, key)) {
    WriteLog(texts::kDetail, texts::kFailedOpenTcpip);
    return fail(error, "the adapter's interface is gone");
  }
  if (const DWORD error = ConfigureTcpIpRegKey(&key, &hostAddressText, &maskText)) {
    WriteLog(texts::kDetail, texts::kFailedConfigureTcpip);
    return fail(error, "the address could not be set on the adapter");
  }
  // This step fails only when a listed binding could not be switched off.
  if (!DisableMicrosoftNetworkProtocols(component)) {
    WriteLog(texts::kDetail, texts::kFailedExtraProtocols);
    return fail(kErrorExtraProtocols, "IPv6 could not be switched off on the adapter");
  }
  // NetBIOS over TCP/IP has no per-interface switch on this platform; nothing to write.
  if (!EnableNetworkAdapter(component, 1)) {
    WriteLog(texts::kDetail, texts::kFailedReenable);
    return fail(kErrorGenFailure, "the adapter could not be brought up");
  }
  return 0;
}

DWORD ConfigureTcpIpRegKey(const TcpipKey* key, const std::string* hostAddressText,
                           const std::string* maskText) {
  std::u16string host, mask;
  WriteLog(texts::kEntry, texts::kConfigureTcpIpRegKey, wide_or_null(hostAddressText, host),
           wide_or_null(maskText, mask));
  if (key == nullptr) return kErrorInvalidParameter;
  // With neither text there is nothing to set, and the interface is not read.
  if (hostAddressText == nullptr && maskText == nullptr) return 0;

  std::uint32_t address = 0, netmask = 0;
  // address and netmask start as the interface's current values when it has them, so a null text
  // leaves that part as it is.
  const bool current = netcfg::current_ipv4(key->interfaceIndex, address, netmask);
  if (hostAddressText != nullptr && !parse_dotted(fit_units(*hostAddressText, 32), address))
    return kErrorInvalidParameter;
  if (maskText != nullptr) {
    if (!parse_dotted(fit_units(*maskText, 32), netmask)) return kErrorInvalidParameter;
  } else if (!current) {
    netmask = class_mask(address);
  }
  // A mask alone, with no current address to pair it with, is dropped and the call still returns
  // success.
  if (hostAddressText == nullptr && !current) return 0;  // a mask with no address
  return netcfg::set_ipv4_address(key->interfaceIndex, address, netmask);
}

BOOL DisableMicrosoftNetworkProtocols(const NetworkAdapterComponent& component) {
  WriteLog(texts::kEntry, texts::kDisableProtocols, static_cast<const void*>(&component));
  std::vector<netcfg::Binding> bindings;
  // A list of bindings that cannot be read counts as success.
  if (netcfg::protocol_bindings(component.interfaceIndex, bindings) != 0) return 1;
  bool failed = false;
  for (const auto& binding : bindings) {
    char line[256];
    std::snprintf(line, sizeof line, texts::kBindingPath, binding.component.c_str(),
                  binding.display_name.c_str(), binding.enabled ? "TRUE" : "FALSE");
    platform::debug_output(line);
    bool listed = false;
    for (const char* name : kUnboundComponents) listed = listed || binding.component == name;
    if (!listed) continue;
    // A failure is logged and remembered, but the loop goes on, so the other listed bindings are
    // still switched off.
    if (netcfg::disable_binding(component.interfaceIndex, binding.component) != 0) {
      WriteLog(texts::kDetail, texts::kFailedDisableComponent, wide(binding.component).c_str());
      failed = true;
    }
  }
  return failed ? 0 : 1;
}

BOOL EnableNetworkAdapter(const NetworkAdapterComponent& adapter, BOOL enable) {
  WriteLog(texts::kEntry, texts::kEnableNetworkAdapter,
           wide(fit_units(devices::instance_id(adapter.node), 256)).c_str());
  // Any nonzero enable brings the adapter up.
  if (const DWORD error = netcfg::set_interface_up(adapter.interfaceIndex, enable != 0)) {
    WriteLog(texts::kDetail, texts::kFailedClassInstaller, error);
    return 0;
  }
  return 1;
}

BOOL IsNetworkAdapterEnabled(const DeviceNode& node) {
  WriteLog(texts::kEntry, texts::kIsNetworkAdapterEnabled,
           wide(fit_units(devices::instance_id(node), 256)).c_str());
  // Only the Enabled status gives 1. Any other status gives 0.
  return devices::status(node) == devices::NodeStatus::Enabled ? 1 : 0;
}

BOOL GetNetworkAdapterInstanceGuid(const std::string& adapterId, std::string* guid) {
  std::optional<NetworkAdapterComponent> found;
  // mustExist is off, so an adapter listed in the device tree is found even when the namespace has
  // no interface for it. An error reading the adapters is only logged and gives 0.
  if (find_adapter(adapterId, true, false, found) != 0)
    WriteLog(texts::kDetail, texts::kFailedEnumComponents);
  // guid may be null to ask only whether the adapter exists. It is left untouched when no adapter
  // is found.
  if (found && guid != nullptr) *guid = found->interfaceName;
  WriteLog(texts::kDetail, texts::kInstanceGuidResult, found ? 1 : 0);
  return found ? 1 : 0;
}

DWORD OpenTcpipInterfaceKey(const NetworkAdapterComponent& adapter, TcpipKey& key) {
  // key is written only when the interface exists. On error it keeps what it held.
  if (const DWORD error = netcfg::check_interface(adapter.interfaceIndex)) return error;
  key = TcpipKey{adapter.interfaceIndex, adapter.interfaceName};
  return 0;
}

}  // namespace merovan::coinstaller
