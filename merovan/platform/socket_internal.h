// Pieces shared by the socket components (socket, datagram, iphelper). Internal to the
// platform layer.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "merovan/win_types.h"

namespace merovan::platform::detail {

// The socket layer's error number for a C library error number.
DWORD socket_error_from_errno(int error);

// An IPv4 socket address from a host-order address and port, and the host-order address of
// a socket address (0 for one that is not IPv4).
sockaddr_in ipv4_socket_address(std::uint32_t address, std::uint16_t port);
std::uint32_t ipv4_host_order(const sockaddr* address);

}  // namespace merovan::platform::detail
