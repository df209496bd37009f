// The auto-configuration that the co-installer runs once a device with a network function is
// installed: the host side of the device's link gets 10.hi.lo.6 by the serial number's rule,
// and when the device does not answer at 10.hi.lo.1 within the wait, the address the device
// reports about itself on its own link decides.
//
// A run works on one adapter, found once and followed by its interface index. It either ends
// with the device answering or leaves the adapter as it found it. Every wait ends by its
// deadline: the checks inside a wait take no more than what is left of it.
#include "merovan/coinstaller/auto_configure.h"

#include <cstdio>

#include "merovan/coinstaller/adapter_config.h"
#include "merovan/coinstaller/address_rules.h"
#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/coinstaller_settings.h"
#include "merovan/coinstaller/coinstaller_texts.h"
#include "merovan/coinstaller/device_tables.h"
#include "merovan/coinstaller/discovery_internal.h"
#include "merovan/coinstaller/interface_address.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/log.h"
#include "merovan/platform/devices.h"
#include "merovan/platform/sync.h"

namespace merovan::coinstaller {
namespace {

namespace mp = merovan::platform;

// Whether the device answers through the adapter, checked until the deadline.
bool answers(MerovanDeviceCode code, const NetworkAdapterComponent& adapter,
             const Deadline& deadline, DWORD& result) {
  WriteLog(texts::kEntry, texts::kGetMerovanInterfaceAddress, code, GetInterfaceKindName(NETWORK));
  if (!IsNetworkAdapterEnabled(adapter.node)) {
    result = kErrorNotConnected;
    return false;
  }
  result = AnswerOnAdapter(code, adapter, nullptr, 0, deadline);
  return result == 0;
}

// Waits until the device answers or the wait's time is up; the milliseconds it took, or none.
std::optional<std::uint32_t> wait_for_answer(MerovanDeviceCode code,
                                             const NetworkAdapterComponent& adapter,
                                             DWORD& result) {
  const CoinstallerSettings settings = coinstaller_settings();
  const Deadline deadline = Deadline::after(settings.answerWaitMs);
  const std::uint32_t start = mp::tick_count();
  for (;;) {
    if (answers(code, adapter, deadline, result)) return mp::tick_count() - start;
    if (deadline.passed()) return std::nullopt;
    mp::sleep_ms(deadline.cap(settings.answerPollMs));
  }
}

// The adapter of the device's network function, found once for the run.
std::optional<NetworkAdapterComponent> device_adapter(MerovanDeviceCode code, DWORD capacity) {
  std::string adapterId;
  if (FindNetworkInterfaceDeviceId(code, &adapterId, capacity) != 0) return std::nullopt;
  return FindNetworkAdapter(adapterId);
}

// The fallback on the run's adapter: what the device reports on its link, confirmed there by
// ARP before anything changes, then the host's address on the device's subnet.
DWORD configure_by_broadcast(MerovanDeviceCode code, const NetworkAdapterComponent& adapter,
                             AdapterRestorePoint& runStart) {
  WriteLog(texts::kDetail, texts::kConfigureByBroadcast);
  const CoinstallerSettings settings = coinstaller_settings();
  const Deadline search = Deadline::after(settings.answerWaitMs);
  DWORD address = 0, mask = 0;
  if (const DWORD error = FindOnAdapter(code, adapter, &address, &mask, search)) {
    WriteLog(texts::kDetail, texts::kCouldNotBroadcast);
    return error;
  }
  if (const DWORD error = ConfirmOnAdapterLink(adapter, address, search)) return error;
  const auto host = FallbackHostAddress(host_order(address), host_order(mask));
  if (!host) return kErrorInvalidAddress;
  WriteLog(texts::kDetail, texts::kConfigureByBroadcastAddress, network_order(*host));
  std::string hostText, maskText;
  if (!AddressToText(network_order(*host), &hostText, 32) || !AddressToText(mask, &maskText, 32))
    return kErrorInvalidAddress;
  if (const DWORD error = ConfigureFoundAdapter(adapter, hostText, maskText, &runStart))
    return error;
  DWORD result = 0;
  return wait_for_answer(code, adapter, result) ? 0 : result;
}

}  // namespace

DWORD AutoConfigureNetworkAdapter(MerovanDeviceCode code) {
  WriteLog(texts::kDetail, texts::kAutoConfiguring);
  const CoinstallerSettings settings = coinstaller_settings();
  std::string adapterId;
  if (FindNetworkInterfaceDeviceId(code, &adapterId, 256) != 0) {
    WriteLog(texts::kDetail, texts::kCouldNotFindMerovan);
    return kErrorNotFound;
  }
  WriteLog(texts::kEntry, texts::kGetNetworkAdapterInstanceGuid, wide(adapterId).c_str());
  const auto adapter = FindNetworkAdapter(adapterId, true);
  if (!adapter) {
    WriteLog(texts::kDetail, texts::kNoAdapterInstance);
    return kErrorNotFound;
  }
  // Whether the device answers already; checked no longer than a wait lasts.
  DWORD result = 0;
  if (answers(code, *adapter, Deadline::after(settings.answerWaitMs), result)) return 0;

  DWORD mask = 0;
  if (const DWORD error = GetMerovanIpAddress(code, nullptr, &mask)) return error;
  char host[32];
  std::snprintf(host, sizeof host, "10.%u.%u.6", (DeviceNumber(code) >> 8) & 0xFF,
                DeviceNumber(code) & 0xFF);
  WriteLog(texts::kDetail, texts::kFoundNormal, wide(host).c_str());
  std::string maskText;
  if (!AddressToText(mask, &maskText, 32)) return kErrorInvalidAddress;
  AdapterRestorePoint runStart;
  if (const DWORD error = ConfigureFoundAdapter(*adapter, host, maskText, &runStart)) return error;

  if (const auto took = wait_for_answer(code, *adapter, result)) {
    WriteLog(texts::kDetail, texts::kTicks, static_cast<int>(*took));
    return 0;
  }
  WriteLog(texts::kDetail, texts::kFailedLoop);

  if (configure_by_broadcast(code, *adapter, runStart) == 0) return 0;
  RestoreNetworkAdapter(*adapter, runStart);
  WriteLog(texts::kDetail, texts::kUnableToConfigure);
  return kErrorGenFailure;
}

DWORD ConfigureMerovanByBroadcast(MerovanDeviceCode code) {
  const auto adapter = device_adapter(code, 200);
  if (!adapter) {
    WriteLog(texts::kDetail, texts::kConfigureByBroadcast);
    WriteLog(texts::kDetail, texts::kCouldNotBroadcast);
    return kErrorNotFound;
  }
  AdapterRestorePoint start;
  const DWORD result = configure_by_broadcast(code, *adapter, start);
  if (result != 0) RestoreNetworkAdapter(*adapter, start);
  return result;
}

void ApplyPcmciaPowerManagement() {
  std::vector<platform::devices::DeviceNode> cards;
  if (platform::devices::present_devices(kPcCardEnumerator, cards) != 0) return;
  for (const auto& card : cards) platform::devices::allow_runtime_power_management(card);
}

}  // namespace merovan::coinstaller
