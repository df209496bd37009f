/*
 * Holds helpers the socket code shares: a mapping from errno to socket error numbers, and
 * conversions between host-order IPv4 values and sockaddr_in.
 */
#include "merovan/platform/socket_internal.h"

#include <arpa/inet.h>

#include <cerrno>

#include "merovan/platform/socket.h"

namespace merovan::platform::detail {

// Several errno values fold into one code; for example, EPIPE and ECONNRESET both give
// WSAECONNRESET, and any value not listed becomes WSAEINVAL.
DWORD socket_error_from_errno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
      return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case ENOTCONN:
      return WSAENOTCONN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      return WSAEINVAL;
  }
}

sockaddr_in ipv4_socket_address(std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

std::uint32_t ipv4_host_order(const sockaddr* address) {
  // The same 0 is returned for a null address, a non-IPv4 address and 0.0.0.0.
  if (address == nullptr || address->sa_family != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace merovan::platform::detail
