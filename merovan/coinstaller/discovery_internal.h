// Finding one device by broadcast discovery, confirming an address by ARP, and the handler of
// one discovery reply. Addresses are IPv4 values in network byte order.
#pragma once

#include <cstddef>
#include <string>

#include "merovan/coinstaller/device_codes.h"
#include "merovan/win_types.h"

namespace merovan::coinstaller {

// The address and mask that the device with the code's serial number reports. 0, 1168 when
// nothing with that serial number answered, 487 when the pair is unusable.
DWORD BroadcastToFindMerovan(MerovanDeviceCode code, DWORD* address, DWORD* mask);

// 0 when deviceAddress answers ARP from the host address with the family's hardware prefix,
// 1168 when something else answers, else the last ARP error after 11 attempts.
DWORD SendMerovanARP(const std::string& hostAddressText, DWORD deviceAddress);

// Whether a reported address and mask (host order) can be a device's: not the network or
// broadcast address, a mask of leading ones with at least two zero bits.
bool ReportedAddressUsable(std::uint32_t address, std::uint32_t mask);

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
