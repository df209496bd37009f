/*
 * Asks the system resolver for IPv4 datagram addresses of a name and returns the first result's
 * address, converted from network to host order, freeing the result list.
 */
#include "merovan/platform/host_name.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace merovan::platform {

bool resolve_host_ipv4(const std::string& name, std::uint32_t& address) {
  if (name.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  address = ntohl(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(result);
  return true;
}

}  // namespace merovan::platform
