// Reaching one function of a device: its serial port name, or the IPv4 address at which its
// network function answers. Addresses are IPv4 values in network byte order.
#pragma once

#include <string>

#include "merovan/coinstaller/adapter_config.h"
#include "merovan/coinstaller/deadline.h"
#include "merovan/coinstaller/device_codes.h"
#include "merovan/win_types.h"

namespace merovan::coinstaller {

// The address and mask (both optional) at which the device's network function answers:
// 10.hi.lo.1/24 from the low 16 bits of the number, for the odd USB kinds 1-23 under which the
// device is present. 0, or 87 for kinds without that rule.
DWORD GetMerovanIpAddress(MerovanDeviceCode code, DWORD* address, DWORD* mask);

// The instance identifier of the device's network function, cut to the capacity. 0 or 1168.
DWORD FindNetworkInterfaceDeviceId(MerovanDeviceCode code, std::string* text, DWORD capacity);

// The address text of one function: the serial port name of a serial function, the answering
// IPv4 address of the network function (checked by ARP, else reported by discovery). text may
// be null (capacity 0) when only the result matters. Results: 0, 1168 (no such node or
// function), 2250 (adapter disabled or without address), 234 (name longer than the buffer),
// ARP, discovery and platform errors.
DWORD GetMerovanInterfaceAddress(MerovanDeviceCode code, DWORD interfaceKind, std::string* text,
                                 DWORD capacity);

// What GetMerovanInterfaceAddress answers for NETWORK, through an adapter already found and
// followed by its interface index, each step within the deadline.
DWORD AnswerOnAdapter(MerovanDeviceCode code, const NetworkAdapterComponent& adapter,
                      std::string* text, DWORD capacity, const Deadline& deadline);

// Dotted text of the address (network order); 0 when it does not fit the capacity.
BOOL AddressToText(DWORD address, std::string* text, DWORD capacity);

}  // namespace merovan::coinstaller
