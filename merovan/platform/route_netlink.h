// Owning wrappers of the routing netlink library's objects, shared by the network components
// of the platform layer. Internal to the platform layer.
#pragma once

#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>

#include <memory>

#include "merovan/win_types.h"

namespace merovan::platform::detail {

struct NlSocketFree {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct NlCacheFree {
  void operator()(nl_cache* c) const { nl_cache_free(c); }
};
struct NlAddrPut {
  void operator()(nl_addr* a) const { nl_addr_put(a); }
};
struct RtnlLinkPut {
  void operator()(rtnl_link* l) const { rtnl_link_put(l); }
};
struct RtnlAddrPut {
  void operator()(rtnl_addr* a) const { rtnl_addr_put(a); }
};
struct RtnlNeighPut {
  void operator()(rtnl_neigh* n) const { rtnl_neigh_put(n); }
};

using NlSocket = std::unique_ptr<nl_sock, NlSocketFree>;
using NlCache = std::unique_ptr<nl_cache, NlCacheFree>;
using NlAddr = std::unique_ptr<nl_addr, NlAddrPut>;
using RtnlLink = std::unique_ptr<rtnl_link, RtnlLinkPut>;
using RtnlAddr = std::unique_ptr<rtnl_addr, RtnlAddrPut>;
using RtnlNeigh = std::unique_ptr<rtnl_neigh, RtnlNeighPut>;

// A routing netlink socket of the calling thread's network namespace; null on failure.
NlSocket route_socket();

// An IPv4 address (host order) as a netlink address, with the prefix length given.
NlAddr ipv4_netlink_address(std::uint32_t address, int prefix = 32);

// The system error number for a netlink library error (its negative result).
DWORD system_error_from_netlink(int error);

}  // namespace merovan::platform::detail
