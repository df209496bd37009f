// Text helpers of the co-installer. Texts are UTF-8 inside; buffers are measured in UTF-16
// units as the system gives them, and the log takes UTF-16.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace merovan::coinstaller {

// The text as it fits a buffer of `capacity` UTF-16 units with its terminator (empty for 0).
std::string fit_units(std::string_view text, std::size_t capacity);

// Writes the text, cut to the capacity, where out points; nothing when out is null or the
// capacity is 0.
void put_text(std::string* out, std::size_t capacity, std::string_view text);

// UTF-8 text as UTF-16, for the log's %s.
std::u16string wide(std::string_view text);

std::string upper(std::string_view text);
bool equal_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// IPv4 addresses travel in network byte order between the routines, as the system keeps
// them; the platform layer takes host order.
constexpr std::uint32_t swap_to_network(std::uint32_t host) {
  if constexpr (std::endian::native == std::endian::little) {
    return (host >> 24) | ((host >> 8) & 0xFF00u) | ((host << 8) & 0xFF0000u) | (host << 24);
  } else {
    return host;
  }
}
constexpr std::uint32_t network_order(std::uint32_t host) { return swap_to_network(host); }
constexpr std::uint32_t host_order(std::uint32_t network) { return swap_to_network(network); }

// Dotted text of a host-order address, and the other way (false unless "a.b.c.d").
std::string dotted(std::uint32_t host);
bool parse_dotted(std::string_view text, std::uint32_t& host);

}  // namespace merovan::coinstaller
