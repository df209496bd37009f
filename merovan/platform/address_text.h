// Text forms of network addresses.
#pragma once

#include <cstdint>
#include <string>

namespace merovan::platform {

// The dotted-decimal form of the IPv4 address whose octets are bytes[0..3]; false with
// *error set to the system error number when the conversion fails.
bool Ipv4AddressText(const std::uint8_t bytes[4], std::string* text, int* error);

// The standard text form of the IPv6 address bytes[0..15].
bool Ipv6AddressText(const std::uint8_t bytes[16], std::string* text, int* error);

}  // namespace merovan::platform
