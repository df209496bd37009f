/*
 * Checks whether an address and mask reported by a device can describe the device's own link, and
 * picks the host's address on that subnet, preferring the one ending in 6.
 */
#include "merovan/coinstaller/address_rules.h"

#include <bit>

namespace merovan::coinstaller {
namespace {

// The prefix length of a mask of leading ones, or -1 for any other mask.
int prefix_of(std::uint32_t mask) {
  const int prefix = std::countl_one(mask);
  // Shifting by 32 is undefined, so a full mask is accepted before the shift. 0xFF00FF00 counts 8
  // leading ones but leaves 0x00FF0000 after the shift, so it gives -1.
  return prefix == 32 || (mask << prefix) == 0 ? prefix : -1;
}

}  // namespace

bool ReportedAddressUsable(std::uint32_t address, std::uint32_t mask) {
  const int prefix = prefix_of(mask);
  if (prefix < kWidestDevicePrefix || prefix > kNarrowestDevicePrefix) return false;
  const std::uint32_t last = address & 0xFF;
  if (last == 0 || last == 255) return false;
  const std::uint32_t hostBits = ~mask;
  if ((address & hostBits) == 0 || (address & hostBits) == hostBits) return false;
  const std::uint32_t first = address >> 24;
  return first != 0 && first != 127 && first < 224;
}

std::optional<std::uint32_t> FallbackHostAddress(std::uint32_t device, std::uint32_t mask) {
  if (!ReportedAddressUsable(device, mask)) return std::nullopt;
  const std::uint32_t network = device & mask;
  const std::uint32_t broadcast = network | ~mask;
  auto usable = [&](std::uint32_t host) {
    return (host & mask) == network && host != network && host != broadcast && host != device;
  };
  const std::uint32_t byRule = (network & 0xFFFFFF00u) | ((network + 6) & 0xFF);
  if (usable(byRule)) return byRule;
  for (std::uint32_t host = network + 1; host < broadcast; ++host)
    if (usable(host)) return host;
  return std::nullopt;
}

}  // namespace merovan::coinstaller
