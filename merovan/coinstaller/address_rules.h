// What address a device may report about itself, and which address the host's side of the
// device's link then takes. Addresses and masks are IPv4 values in host order.
#pragma once

#include <cstdint>
#include <optional>

namespace merovan::coinstaller {

// The masks a device's link may have: a point-to-point link needs two host addresses (/30)
// and is never wider than a /16. A wider mask would route a large part of the address space,
// other networks included, into the device's link.
inline constexpr int kWidestDevicePrefix = 16;
inline constexpr int kNarrowestDevicePrefix = 30;

// Whether a reported address and mask can be a device's: a mask of leading ones between the
// two bounds above, an address whose last byte is neither 0 nor 255 and that is neither the
// subnet's network nor its broadcast address, and a unicast address outside 0.0.0.0/8 and
// 127.0.0.0/8.
bool ReportedAddressUsable(std::uint32_t address, std::uint32_t mask);

// The host's address on the subnet of a device at `device`: the network with 6 in its last
// byte where that is an address of the subnet other than the network, the broadcast address
// and the device's own; otherwise the lowest such address. None when the pair is not usable.
std::optional<std::uint32_t> FallbackHostAddress(std::uint32_t device, std::uint32_t mask);

}  // namespace merovan::coinstaller
