// IPv4 helpers of the network stack: the host's adapters with their first address, the
// hardware address that answers ARP for an address, and ICMP echo.
//
// Everything works in the network namespace of the calling thread. Addresses are IPv4
// addresses in host order (10.35.69.1 is 0x0A234501). Results are system error numbers
// (0 for success).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::platform::iphelper {

inline constexpr DWORD ERROR_BAD_NET_NAME = 67;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;

// One network interface with its first IPv4 address and that address's mask (0 and 0 when it
// has none). peer is the far end's address on a point-to-point link (PPP), else 0.
struct Adapter {
  std::string name;
  std::uint32_t index = 0;
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
  std::uint32_t peer = 0;
};

// The interfaces other than loopback, in the order of their interface index.
DWORD adapters(std::vector<Adapter>& out);

using HardwareAddress = std::array<std::uint8_t, 6>;

// Resolves target to the hardware address that answers for it on the link of the interface
// that holds the local address source, asking the neighbour (an ARP request) unless the
// host already knows the answer. Waits at most timeout_ms. Results: 0 with mac set;
// ERROR_NOT_FOUND when source is no address of this host; ERROR_BAD_NET_NAME when nothing
// answered, and at once when the target is on none of that interface's subnets; other errors
// when the neighbour table cannot be read.
DWORD arp_request(std::uint32_t target, std::uint32_t source, HardwareAddress& mac,
                  DWORD timeout_ms);

// Resolves target on the link of one interface (its index), whatever subnets the interface
// has: the kernel asks that link (an ARP request from one of the interface's addresses) unless
// it already holds an answered entry for the target on that interface. Only an answer on that
// link counts. 0 with mac set; ERROR_BAD_NET_NAME when nothing answered within timeout_ms;
// ERROR_NOT_FOUND when the interface does not exist.
DWORD arp_request_on(std::uint32_t interface_index, std::uint32_t target, HardwareAddress& mac,
                     DWORD timeout_ms);

enum class EchoResult {
  Reply,        // an echo reply came back in time
  NoReply,      // none within the time-out, or the destination cannot be reached
  Unavailable,  // this process may not send ICMP echo requests
};
// True when this process may send ICMP echo requests.
bool icmp_echo_available();
// Sends one ICMP echo request carrying the data and waits up to timeout_ms for its reply.
EchoResult icmp_echo(std::uint32_t destination, const void* data, std::size_t size,
                     DWORD timeout_ms);

}  // namespace merovan::platform::iphelper
