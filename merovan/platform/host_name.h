// Host-name resolution.
#pragma once

#include <cstdint>
#include <string>

namespace merovan::platform {

// The first IPv4 address (host order) of the host name, as the system's resolver answers it
// (host files, then DNS, as configured). Blocks until the resolver answers; false when the
// name does not resolve to an IPv4 address.
bool resolve_host_ipv4(const std::string& name, std::uint32_t& address);

}  // namespace merovan::platform
