// The auto-configuration that the co-installer runs once a device with a network function is
// installed: the host side of the device's link gets 10.hi.lo.6 by the serial number's rule,
// and when the device does not answer at 10.hi.lo.1 within the wait, the address the device
// reports about itself decides.
#include "merovan/coinstaller/auto_configure.h"

#include <cstdio>

#include "merovan/coinstaller/adapter_config.h"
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

bool answers(MerovanDeviceCode code, DWORD& result) {
  result = GetMerovanInterfaceAddress(code, NETWORK, nullptr, 0);
  return result == 0;
}

}  // namespace

DWORD AutoConfigureNetworkAdapter(MerovanDeviceCode code) {
  WriteLog(texts::kDetail, texts::kAutoConfiguring);
  DWORD result = 0;
  if (answers(code, result)) return 0;

  std::string adapterId;
  if (FindNetworkInterfaceDeviceId(code, &adapterId, 256) != 0) {
    WriteLog(texts::kDetail, texts::kCouldNotFindMerovan);
    return kErrorNotFound;
  }
  WriteLog(texts::kEntry, texts::kGetNetworkAdapterInstanceGuid, wide(adapterId).c_str());
  if (!GetNetworkAdapterInstanceGuid(adapterId, nullptr)) {
    WriteLog(texts::kDetail, texts::kNoAdapterInstance);
    return kErrorNotFound;
  }

  DWORD mask = 0;
  if (const DWORD error = GetMerovanIpAddress(code, nullptr, &mask)) return error;
  char host[32];
  std::snprintf(host, sizeof host, "10.%u.%u.6", (DeviceNumber(code) >> 8) & 0xFF,
                DeviceNumber(code) & 0xFF);
  WriteLog(texts::kDetail, texts::kFoundNormal, wide(host).c_str());
  std::string maskText;
  if (!AddressToText(mask, &maskText, 32)) return kErrorInvalidAddress;
  if (const DWORD error = ConfigureNetworkAdapter(adapterId, host, maskText)) return error;

  const CoinstallerSettings settings = coinstaller_settings();
  const std::uint32_t start = mp::tick_count();
  while (mp::tick_count() - start < settings.answerWaitMs) {
    if (answers(code, result)) {
      WriteLog(texts::kDetail, texts::kTicks, static_cast<int>(mp::tick_count() - start));
      return 0;
    }
    mp::sleep_ms(settings.answerPollMs);
  }
  WriteLog(texts::kDetail, texts::kFailedLoop);

  if (ConfigureMerovanByBroadcast(code) == 0) return 0;
  WriteLog(texts::kDetail, texts::kUnableToConfigure);
  return kErrorGenFailure;
}

DWORD ConfigureMerovanByBroadcast(MerovanDeviceCode code) {
  WriteLog(texts::kDetail, texts::kConfigureByBroadcast);
  DWORD address = 0, mask = 0;
  if (const DWORD error = BroadcastToFindMerovan(code, &address, &mask)) {
    WriteLog(texts::kDetail, texts::kCouldNotBroadcast);
    return error;
  }
  // The device's network with 6 in its last byte; the addition stays within that byte.
  std::uint32_t host = host_order(address) & host_order(mask);
  host = (host & 0xFFFFFF00u) | ((host + 6) & 0xFF);
  WriteLog(texts::kDetail, texts::kConfigureByBroadcastAddress, network_order(host));
  std::string hostText, maskText;
  if (!AddressToText(network_order(host), &hostText, 32) || !AddressToText(mask, &maskText, 32))
    return kErrorInvalidAddress;
  std::string adapterId;
  if (const DWORD error = FindNetworkInterfaceDeviceId(code, &adapterId, 200)) return error;
  if (const DWORD error = ConfigureNetworkAdapter(adapterId, hostText, maskText)) return error;

  const CoinstallerSettings settings = coinstaller_settings();
  const std::uint32_t start = mp::tick_count();
  DWORD result = 0;
  for (;;) {
    if (answers(code, result)) return 0;
    if (mp::tick_count() - start >= settings.answerWaitMs) return result;
    mp::sleep_ms(settings.answerPollMs);
  }
}

void ApplyPcmciaPowerManagement() {
  std::vector<platform::devices::DeviceNode> cards;
  if (platform::devices::present_devices(kPcCardEnumerator, cards) != 0) return;
  for (const auto& card : cards) platform::devices::allow_runtime_power_management(card);
}

}  // namespace merovan::coinstaller
