// Finding one device by broadcast discovery, confirming an address by ARP, and the handler of
// one discovery reply. Addresses are IPv4 values in network byte order.
#pragma once

#include <cstddef>
#include <string>

#include "merovan/coinstaller/adapter_config.h"
#include "merovan/coinstaller/deadline.h"
#include "merovan/coinstaller/device_codes.h"
#include "merovan/discovery.h"
#include "merovan/win_types.h"

namespace merovan::coinstaller {

// The address and mask that the device with the code's serial number reports on its own
// link: discovery goes out of the adapter of the device's network function only, and only
// replies that arrive there count. 0, 1168 when nothing with that serial number answered
// there (or the device has no adapter), 487 when the pair is unusable (address_rules.h).
DWORD BroadcastToFindMerovan(MerovanDeviceCode code, DWORD* address, DWORD* mask);
// The same on an adapter already found, within the deadline.
DWORD FindOnAdapter(MerovanDeviceCode code, const NetworkAdapterComponent& adapter, DWORD* address,
                    DWORD* mask, const Deadline& deadline);

// 0 when deviceAddress answers ARP from the host address with the family's hardware prefix,
// 1168 when something else answers, else the last ARP error after 11 attempts (or after the
// attempts that the deadline leaves room for; there is always one).
DWORD SendMerovanARP(const std::string& hostAddressText, DWORD deviceAddress,
                     const Deadline& deadline = Deadline::none());

// Whether deviceAddress (network order) answers ARP on the adapter's own link with the family's
// hardware prefix, whatever subnet the adapter is on now: 0, 1168 when something else answers,
// or the ARP error. One request of the ARP time-out, cut to the deadline.
DWORD ConfirmOnAdapterLink(const NetworkAdapterComponent& adapter, DWORD deviceAddress,
                           const Deadline& deadline);

// Discovery out of one adapter only (its interface index): both requests go out of it to its
// subnet's broadcast address, and only replies that arrive on it count; the pause and the
// collection window are cut to the deadline. Fills the wide records (capacity of them) as
// DiscoverNetworkMerovansW does and returns the number found.
DWORD DiscoverOnAdapter(std::uint32_t interfaceIndex, tagMVDISCINFOW* records, DWORD capacity,
                        const Deadline& deadline);

// The records that discovery fills: `capacity` records `stride` bytes apart, each written with
// recordSize bytes (the first record's cbSize, at most the stride).
struct DiscoveryRecords {
  BYTE* records = nullptr;
  DWORD capacity = 0;
  DWORD stride = 0;
  DWORD recordSize = 0;
  DWORD firstCbSize = 0;
  DWORD found = 0;
};

// Files one received datagram (at most 256 bytes are looked at) from senderAddress into the
// wide records: a version reply fills the identity, serial number and hardware address, an
// address reply the mask; a device keeps one record however many replies it sends.
void HandleDiscoveryReply(const BYTE* datagram, std::size_t size, DWORD senderAddress,
                          DiscoveryRecords& records);

}  // namespace merovan::coinstaller
