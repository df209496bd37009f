// Finding one device by the serial number it reports in discovery, and confirming that an
// address belongs to a device of the family by the hardware address that answers ARP for it.
//
// Both act on the device's own link only. The serial number is printed on the device and any
// host can answer discovery with it, so a reply counts only when it arrived on the adapter of
// the device's network function, and a reported address only once the device's link answers
// ARP for it with the family's hardware address.
#include <algorithm>
#include <vector>

#include "merovan/coinstaller/address_rules.h"
#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/coinstaller_settings.h"
#include "merovan/coinstaller/coinstaller_texts.h"
#include "merovan/coinstaller/discovery_internal.h"
#include "merovan/coinstaller/interface_address.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/discovery.h"
#include "merovan/link/wide_text.h"
#include "merovan/log.h"
#include "merovan/platform/iphelper.h"
#include "merovan/platform/sync.h"

namespace merovan::coinstaller {
namespace {

constexpr DWORD kSearchCapacity = 32;
constexpr int kArpAttempts = 11;

std::uint32_t parsed_or_zero(const WCHAR* text) {
  std::uint32_t value = 0;
  return parse_dotted(link::utf16_to_utf8(link::wide_view(text)), value) ? value : 0;
}

bool has_family_prefix(const platform::iphelper::HardwareAddress& mac) {
  const auto prefix = coinstaller_settings().hardwarePrefix;
  return std::equal(prefix.begin(), prefix.end(), mac.begin());
}

}  // namespace

DWORD BroadcastToFindMerovan(MerovanDeviceCode code, DWORD* address, DWORD* mask) {
  std::string adapterId;
  std::optional<NetworkAdapterComponent> adapter;
  if (FindNetworkInterfaceDeviceId(code, &adapterId, 256) == 0)
    adapter = FindNetworkAdapter(adapterId);
  if (!adapter) {
    WriteLog(texts::kDetail, texts::kBroadcastToFind);
    WriteLog(texts::kDetail, texts::kBroadcastNotFound);
    return kErrorNotFound;
  }
  return FindOnAdapter(code, *adapter, address, mask, Deadline::none());
}

DWORD FindOnAdapter(MerovanDeviceCode code, const NetworkAdapterComponent& adapter, DWORD* address,
                    DWORD* mask, const Deadline& deadline) {
  WriteLog(texts::kDetail, texts::kBroadcastToFind);
  std::vector<tagMVDISCINFOW> found(kSearchCapacity);
  const DWORD count =
      DiscoverOnAdapter(adapter.interfaceIndex, found.data(), kSearchCapacity, deadline);
  WriteLog(texts::kDetail, texts::kBroadcastFound, count, code, found[0].dwSerialNumber);
  const tagMVDISCINFOW* device = nullptr;
  for (DWORD i = 0; i < count && device == nullptr; ++i)
    if (found[i].dwSerialNumber == DeviceNumber(code)) device = &found[i];
  if (device == nullptr) {
    WriteLog(texts::kDetail, texts::kBroadcastNotFound);
    return kErrorNotFound;
  }
  WriteLog(texts::kDetail, texts::kBroadcastAddress, device->szAddress);
  const std::uint32_t a = parsed_or_zero(device->szAddress);
  const std::uint32_t m = parsed_or_zero(device->szSubnetMask);
  if (!ReportedAddressUsable(a, m)) {
    WriteLog(texts::kDetail, texts::kReportedAddressRefused, device->szAddress,
             device->szSubnetMask);
    return kErrorInvalidAddress;
  }
  if (address != nullptr) *address = network_order(a);
  if (mask != nullptr) *mask = network_order(m);
  return 0;
}

DWORD SendMerovanARP(const std::string& hostAddressText, DWORD deviceAddress,
                     const Deadline& deadline) {
  std::uint32_t source = 0;
  parse_dotted(hostAddressText, source);  // an unusable text is no local address: 1168
  const CoinstallerSettings settings = coinstaller_settings();
  platform::iphelper::HardwareAddress mac{};
  DWORD error = 0;
  for (int n = kArpAttempts - 1; n >= 0; --n) {
    WriteLog(texts::kDetail, texts::kArpSending, n);
    error = platform::iphelper::arp_request(host_order(deviceAddress), source, mac,
                                            deadline.cap(settings.arpTimeoutMs));
    if (error != 0) platform::sleep_ms(deadline.cap(settings.arpRetryPauseMs));
    WriteLog(texts::kDetail, texts::kArpAttempt, n, error);
    if (error == 0 || deadline.passed()) break;
  }
  if (error != 0) {
    WriteLog(texts::kDetail, texts::kArpFailed, wide(hostAddressText).c_str(),
             static_cast<int>(error));
    return error;
  }
  if (has_family_prefix(mac)) return 0;
  WriteLog(texts::kDetail, texts::kArpMismatch, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return kErrorNotFound;
}

DWORD ConfirmOnAdapterLink(const NetworkAdapterComponent& adapter, DWORD deviceAddress,
                           const Deadline& deadline) {
  platform::iphelper::HardwareAddress mac{};
  const DWORD error =
      platform::iphelper::arp_request_on(adapter.interfaceIndex, host_order(deviceAddress), mac,
                                         deadline.cap(coinstaller_settings().arpTimeoutMs));
  if (error != 0) {
    WriteLog(texts::kDetail, texts::kNotConfirmedOnLink,
             wide(dotted(host_order(deviceAddress))).c_str(), static_cast<int>(error));
    return error;
  }
  if (has_family_prefix(mac)) return 0;
  WriteLog(texts::kDetail, texts::kArpMismatch, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return kErrorNotFound;
}

}  // namespace merovan::coinstaller
