// Text forms of network addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace merovan::platform {

// The dotted-decimal form of the IPv4 address whose octets are bytes[0..3]; false with
// *error set to the system error number when the conversion fails.
bool Ipv4AddressText(const std::uint8_t bytes[4], std::string* text, int* error);

// The standard text form of the IPv6 address bytes[0..15].
bool Ipv6AddressText(const std::uint8_t bytes[16], std::string* text, int* error);

// The octets of the dotted-decimal IPv4 address in text (four decimal numbers of 0 to 255),
// first octet first; false with *error set to the socket layer's WSAEINVAL (10022) when text
// is no such address.
bool Ipv4AddressFromText(std::string_view text, std::uint8_t bytes[4], int* error);

}  // namespace merovan::platform
