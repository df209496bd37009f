// Interface configuration through routing netlink (administrative state, IPv4 addresses) and
// the interface's sysctl files (IPv6).
#include "merovan/platform/netcfg.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "merovan/platform/errno_mapping.h"
#include "merovan/platform/netcfg_internal.h"
#include "merovan/platform/route_netlink.h"
#include "merovan/platform/system_errors.h"

namespace merovan::platform::netcfg {
namespace {

std::mutex g_settingsLock;
Settings g_settings;

constexpr const char* kIpv4Component = "ms_tcpip";
constexpr const char* kIpv6Component = "ms_tcpip6";

// The kernel's link of the interface; null with error set when there is none.
detail::RtnlLink find_link(nl_sock* socket, const std::string& name, DWORD& error) {
  if (!detail::valid_interface_name(name)) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  rtnl_link* link = nullptr;
  const int result = rtnl_link_get_kernel(socket, 0, name.c_str(), &link);
  if (result < 0) {
    error = result == -NLE_OBJ_NOTFOUND || result == -NLE_NODEV
                ? ERROR_FILE_NOT_FOUND
                : detail::system_error_from_netlink(result);
    return nullptr;
  }
  return detail::RtnlLink(link);
}

int prefix_of(std::uint32_t mask) {
  int prefix = 0;
  while (prefix < 32 && (mask & (0x80000000u >> prefix)) != 0) ++prefix;
  return prefix;
}

// The interface as the kernel has it, with a routing socket to change it.
struct Interface {
  detail::NlSocket socket;
  detail::RtnlLink link;
  int index = 0;
};

DWORD open_interface(const std::string& name, Interface& out) {
  out.socket = detail::route_socket();
  if (!out.socket) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD error = 0;
  out.link = find_link(out.socket.get(), name, error);
  if (!out.link) return error;
  out.index = rtnl_link_get_ifindex(out.link.get());
  return 0;
}

struct Ipv4Address {
  rtnl_addr* object;  // belongs to the cache
  std::uint32_t address;
  int prefix;
};

// The interface's IPv4 addresses in the kernel's order, read into the cache.
DWORD ipv4_addresses(Interface& interface, detail::NlCache& cache, std::vector<Ipv4Address>& out) {
  nl_cache* raw = nullptr;
  if (const int result = rtnl_addr_alloc_cache(interface.socket.get(), &raw); result < 0)
    return detail::system_error_from_netlink(result);
  cache.reset(raw);
  for (nl_object* object = nl_cache_get_first(raw); object != nullptr;
       object = nl_cache_get_next(object)) {
    auto* entry = reinterpret_cast<rtnl_addr*>(object);
    if (rtnl_addr_get_ifindex(entry) != interface.index || rtnl_addr_get_family(entry) != AF_INET)
      continue;
    nl_addr* local = rtnl_addr_get_local(entry);
    std::uint32_t value = 0;
    if (local != nullptr && nl_addr_get_len(local) == 4)
      value = ntohl(*static_cast<const std::uint32_t*>(nl_addr_get_binary_addr(local)));
    out.push_back({entry, value, rtnl_addr_get_prefixlen(entry)});
  }
  return 0;
}

std::string ipv6_switch(const std::string& name) {
  return settings().sysctl_root + "/net/ipv6/conf/" + name + "/disable_ipv6";
}

}  // namespace
}  // namespace merovan::platform::netcfg

namespace merovan::platform::detail {

bool valid_interface_name(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace merovan::platform::detail

namespace merovan::platform::netcfg {

Settings settings() {
  std::lock_guard lock(g_settingsLock);
  return g_settings;
}

void set_settings(const Settings& settings) {
  std::lock_guard lock(g_settingsLock);
  g_settings = settings;
}

DWORD check_interface(const std::string& name) {
  Interface interface;
  return open_interface(name, interface);
}

DWORD set_interface_up(const std::string& name, bool up) {
  Interface interface;
  if (const DWORD error = open_interface(name, interface)) return error;
  detail::RtnlLink change(rtnl_link_alloc());
  if (!change) return ERROR_NOT_ENOUGH_MEMORY;
  if (up)
    rtnl_link_set_flags(change.get(), IFF_UP);
  else
    rtnl_link_unset_flags(change.get(), IFF_UP);
  return detail::system_error_from_netlink(
      rtnl_link_change(interface.socket.get(), interface.link.get(), change.get(), 0));
}

DWORD set_ipv4_address(const std::string& name, std::uint32_t address, std::uint32_t mask) {
  const int prefix = prefix_of(mask);
  if (prefix == 0 || (prefix < 32 && (mask << prefix) != 0)) return ERROR_INVALID_PARAMETER;
  Interface interface;
  if (const DWORD error = open_interface(name, interface)) return error;
  detail::NlCache cache;
  std::vector<Ipv4Address> existing;
  if (const DWORD error = ipv4_addresses(interface, cache, existing)) return error;
  bool present = false;
  // Every other IPv4 address goes, whoever put it there (a lease, a link-local address).
  for (const auto& entry : existing) {
    if (entry.address == address && entry.prefix == prefix) {
      present = true;
      continue;
    }
    if (const int result = rtnl_addr_delete(interface.socket.get(), entry.object, 0); result < 0)
      return detail::system_error_from_netlink(result);
  }
  if (present) return 0;

  detail::RtnlAddr added(rtnl_addr_alloc());
  auto local = detail::ipv4_netlink_address(address, prefix);
  auto broadcast = detail::ipv4_netlink_address(prefix < 31 ? (address | ~mask) : 0xFFFFFFFFu);
  if (!added || !local || !broadcast) return ERROR_NOT_ENOUGH_MEMORY;
  rtnl_addr_set_ifindex(added.get(), interface.index);
  rtnl_addr_set_local(added.get(), local.get());
  rtnl_addr_set_prefixlen(added.get(), prefix);
  if (prefix < 31) rtnl_addr_set_broadcast(added.get(), broadcast.get());
  return detail::system_error_from_netlink(rtnl_addr_add(interface.socket.get(), added.get(), 0));
}

bool current_ipv4(const std::string& name, std::uint32_t& address, std::uint32_t& mask) {
  Interface interface;
  detail::NlCache cache;
  std::vector<Ipv4Address> existing;
  if (open_interface(name, interface) != 0 || ipv4_addresses(interface, cache, existing) != 0 ||
      existing.empty())
    return false;
  address = existing.front().address;
  mask = existing.front().prefix <= 0 ? 0 : 0xFFFFFFFFu << (32 - existing.front().prefix);
  return true;
}

DWORD protocol_bindings(const std::string& name, std::vector<Binding>& out) {
  out.clear();
  if (const DWORD error = check_interface(name)) return error;
  out.push_back({kIpv4Component, "Internet Protocol Version 4 (TCP/IPv4)", true});
  const int fd = ::open(ipv6_switch(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char value = '0';
    const bool read = ::read(fd, &value, 1) == 1;
    ::close(fd);
    out.push_back({kIpv6Component, "Internet Protocol Version 6 (TCP/IPv6)", read && value == '0'});
  }
  return 0;
}

DWORD disable_binding(const std::string& name, const std::string& component) {
  if (!detail::valid_interface_name(name)) return ERROR_INVALID_PARAMETER;
  if (component == kIpv4Component) return ERROR_NOT_SUPPORTED;
  if (component != kIpv6Component) return ERROR_FILE_NOT_FOUND;
  const int fd = ::open(ipv6_switch(name).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return detail::system_error_from_errno(errno);
  const bool written = ::write(fd, "1\n", 2) == 2;
  const int error = errno;
  ::close(fd);
  return written ? 0 : detail::system_error_from_errno(error);
}

}  // namespace merovan::platform::netcfg
