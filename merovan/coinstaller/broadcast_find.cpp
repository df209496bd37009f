// Finding one device by the serial number it reports in discovery, and confirming that an
// address belongs to a device of the family by the hardware address that answers ARP for it.
#include <vector>

#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/coinstaller_settings.h"
#include "merovan/coinstaller/coinstaller_texts.h"
#include "merovan/coinstaller/discovery_internal.h"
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

}  // namespace

DWORD BroadcastToFindMerovan(MerovanDeviceCode code, DWORD* address, DWORD* mask) {
  WriteLog(texts::kDetail, texts::kBroadcastToFind);
  std::vector<tagMVDISCINFOW> found(kSearchCapacity);
  found[0].cbSize = sizeof(tagMVDISCINFOW);
  DWORD count = kSearchCapacity;
  if (!DiscoverNetworkMerovansW(found.data(), &count)) {
    WriteLog(texts::kDetail, texts::kBroadcastDiscoverFailed);
    return kErrorNotFound;
  }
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
  if (!ReportedAddressUsable(a, m)) return kErrorInvalidAddress;
  if (address != nullptr) *address = network_order(a);
  if (mask != nullptr) *mask = network_order(m);
  return 0;
}

DWORD SendMerovanARP(const std::string& hostAddressText, DWORD deviceAddress) {
  std::uint32_t source = 0;
  parse_dotted(hostAddressText, source);  // an unusable text is no local address: 1168
  const CoinstallerSettings settings = coinstaller_settings();
  platform::iphelper::HardwareAddress mac{};
  DWORD error = 0;
  for (int n = kArpAttempts - 1; n >= 0; --n) {
    WriteLog(texts::kDetail, texts::kArpSending, n);
    error = platform::iphelper::arp_request(host_order(deviceAddress), source, mac,
                                            settings.arpTimeoutMs);
    if (error != 0) platform::sleep_ms(settings.arpRetryPauseMs);
    WriteLog(texts::kDetail, texts::kArpAttempt, n, error);
    if (error == 0) break;
  }
  if (error != 0) {
    WriteLog(texts::kDetail, texts::kArpFailed, wide(hostAddressText).c_str(),
             static_cast<int>(error));
    return error;
  }
  if (std::equal(settings.hardwarePrefix.begin(), settings.hardwarePrefix.end(), mac.begin()))
    return 0;
  WriteLog(texts::kDetail, texts::kArpMismatch, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return kErrorNotFound;
}

}  // namespace merovan::coinstaller
