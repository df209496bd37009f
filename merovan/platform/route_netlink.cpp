/*
 * Helpers for the kernel's routing netlink interface: opening a connected socket, building IPv4
 * addresses, and mapping netlink error codes to system error numbers.
 */
#include "merovan/platform/route_netlink.h"

#include <arpa/inet.h>
#include <netlink/errno.h>

#include "merovan/platform/system_errors.h"

namespace merovan::platform::detail {

NlSocket route_socket() {
  NlSocket socket(nl_socket_alloc());
  // A socket that was allocated but failed to connect is freed by the wrapper when it leaves scope
  // here.
  if (!socket || nl_connect(socket.get(), NETLINK_ROUTE) < 0) return nullptr;
  return socket;
}

NlAddr ipv4_netlink_address(std::uint32_t address, int prefix) {
  const std::uint32_t network = htonl(address);
  NlAddr out(nl_addr_build(AF_INET, &network, sizeof network));
  if (out) nl_addr_set_prefixlen(out.get(), prefix);
  return out;
}

DWORD system_error_from_netlink(int error) {
  // The sign is dropped so negative library results and positive codes map alike; any unlisted
  // code becomes ERROR_GEN_FAILURE.
  switch (error < 0 ? -error : error) {
    case 0:
      return ERROR_SUCCESS;
    case NLE_PERM:
    case NLE_NOACCESS:
      return ERROR_ACCESS_DENIED;
    case NLE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case NLE_OBJ_NOTFOUND:
    case NLE_NODEV:
      return ERROR_FILE_NOT_FOUND;
    case NLE_INVAL:
    case NLE_RANGE:
    case NLE_AF_NOSUPPORT:
      return ERROR_INVALID_PARAMETER;
    case NLE_OPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace merovan::platform::detail
