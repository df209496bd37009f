// Interface configuration through routing netlink (administrative state, IPv4 addresses) and
// the interface's sysctl files (IPv6). Every operation finds the interface by its index, so an
// interface renamed meanwhile is still the one changed, and one that is gone is reported gone.
#include "merovan/platform/netcfg.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "merovan/platform/errno_mapping.h"
#include "merovan/platform/netcfg_internal.h"
#include "merovan/platform/route_netlink.h"
#include "merovan/platform/system_errors.h"

namespace merovan::platform::netcfg {
namespace {

// Guards g_settings; settings() returns a copy taken under it, so a reader never sees a Settings
// half written by set_settings.
std::mutex g_settingsLock;
Settings g_settings;

// Component identifiers that protocol_bindings reports and disable_binding matches.
constexpr const char* kIpv4Component = "ms_tcpip";
constexpr const char* kIpv6Component = "ms_tcpip6";
// Address flags that a caller chose and that an address keeps when it is put back.
constexpr std::uint32_t kKeptFlags = IFA_F_NOPREFIXROUTE | IFA_F_MCAUTOJOIN;
// Lifetime that add_address treats as no expiry: when both lifetimes equal it, neither is set on
// the new address.
constexpr std::uint32_t kForever = 0xFFFFFFFFu;

// Counts the mask's leading one bits: 0xFFFFFF00 gives 24, and 0xFF00FF00 gives 8, so a caller
// must check separately that no ones follow the first zero.
int prefix_of(std::uint32_t mask) {
  int prefix = 0;
  while (prefix < 32 && (mask & (0x80000000u >> prefix)) != 0) ++prefix;
  return prefix;
}

// Reads a 4-byte netlink address as a host-order value; 0 when the address is absent or has
// another length.
std::uint32_t ipv4_of(nl_addr* address) {
  if (address == nullptr || nl_addr_get_len(address) != 4) return 0;
  return ntohl(*static_cast<const std::uint32_t*>(nl_addr_get_binary_addr(address)));
}

// The interface as the kernel has it, with a routing socket to change it.
struct Interface {
  detail::NlSocket socket;
  // The kernel's link object; set_up sends its change relative to it, and restore_state reads the
  // up flag from it as it was when opened.
  detail::RtnlLink link;
  int index = 0;
  std::string name;
};

// Rejects index 0 and indexes that do not fit an int, then fetches the link by index. A missing
// interface, or one whose name fails valid_interface_name, gives ERROR_FILE_NOT_FOUND; the check
// matters because the name later becomes a component of sysctl paths.
DWORD open_interface(std::uint32_t index, Interface& out) {
  if (index == 0 || index > 0x7FFFFFFFu) return ERROR_INVALID_PARAMETER;
  out.socket = detail::route_socket();
  if (!out.socket) return ERROR_NOT_ENOUGH_MEMORY;
  rtnl_link* link = nullptr;
  const int result =
      rtnl_link_get_kernel(out.socket.get(), static_cast<int>(index), nullptr, &link);
  if (result < 0)
    return result == -NLE_OBJ_NOTFOUND || result == -NLE_NODEV
               ? ERROR_FILE_NOT_FOUND
               : detail::system_error_from_netlink(result);
  out.link.reset(link);
  out.index = static_cast<int>(index);
  const char* name = rtnl_link_get_name(link);
  out.name = name != nullptr ? name : "";
  if (!detail::valid_interface_name(out.name)) return ERROR_FILE_NOT_FOUND;
  return 0;
}

// Pairs a cache-owned address object, which deletion needs, with a copy of its values; the pointer
// is only valid while the NlCache that ipv4_addresses filled still lives.
struct Ipv4Address {
  rtnl_addr* object;  // belongs to the cache
  Ipv4Entry entry;
};

// The interface's IPv4 addresses in the kernel's order, read into the cache.
DWORD ipv4_addresses(Interface& interface, detail::NlCache& cache, std::vector<Ipv4Address>& out) {
  nl_cache* raw = nullptr;
  if (const int result = rtnl_addr_alloc_cache(interface.socket.get(), &raw); result < 0)
    return detail::system_error_from_netlink(result);
  // The caller's cache keeps the address objects alive for the pointers pushed below.
  cache.reset(raw);
  // The cache holds the addresses of every interface and family, so the loop keeps only this
  // interface's IPv4 ones.
  for (nl_object* object = nl_cache_get_first(raw); object != nullptr;
       object = nl_cache_get_next(object)) {
    auto* a = reinterpret_cast<rtnl_addr*>(object);
    if (rtnl_addr_get_ifindex(a) != interface.index || rtnl_addr_get_family(a) != AF_INET) continue;
    Ipv4Entry entry;
    entry.address = ipv4_of(rtnl_addr_get_local(a));
    entry.peer = ipv4_of(rtnl_addr_get_peer(a));
    entry.broadcast = ipv4_of(rtnl_addr_get_broadcast(a));
    entry.prefix = rtnl_addr_get_prefixlen(a);
    entry.scope = rtnl_addr_get_scope(a);
    // Flags outside kKeptFlags are dropped, so they are neither compared nor put back.
    entry.flags = rtnl_addr_get_flags(a) & kKeptFlags;
    // A label is kept only where it is not just the interface's name (an alias).
    const char* label = rtnl_addr_get_label(a);
    if (label != nullptr && interface.name != label) entry.label = label;
    entry.valid_lifetime = rtnl_addr_get_valid_lifetime(a);
    entry.preferred_lifetime = rtnl_addr_get_preferred_lifetime(a);
    out.push_back({a, entry});
  }
  return 0;
}

// Address identity for saving and restoring: broadcast, scope, flags, label and lifetimes are
// ignored, so an address that differs only in those is left as it is.
bool same_address(const Ipv4Entry& a, const Ipv4Entry& b) {
  return a.address == b.address && a.prefix == b.prefix && a.peer == b.peer;
}

DWORD add_address(Interface& interface, const Ipv4Entry& entry) {
  detail::RtnlAddr added(rtnl_addr_alloc());
  auto local = detail::ipv4_netlink_address(entry.address, entry.prefix);
  if (!added || !local) return ERROR_NOT_ENOUGH_MEMORY;
  rtnl_addr_set_ifindex(added.get(), interface.index);
  rtnl_addr_set_family(added.get(), AF_INET);
  rtnl_addr_set_local(added.get(), local.get());
  rtnl_addr_set_prefixlen(added.get(), entry.prefix);
  // Declared outside the ifs so that they last until rtnl_addr_add has run.
  detail::NlAddr peer, broadcast;
  if (entry.peer != 0) {
    peer = detail::ipv4_netlink_address(entry.peer, entry.prefix);
    if (!peer) return ERROR_NOT_ENOUGH_MEMORY;
    rtnl_addr_set_peer(added.get(), peer.get());
  }
  if (entry.broadcast != 0) {
    broadcast = detail::ipv4_netlink_address(entry.broadcast);
    if (!broadcast) return ERROR_NOT_ENOUGH_MEMORY;
    rtnl_addr_set_broadcast(added.get(), broadcast.get());
  }
  rtnl_addr_set_scope(added.get(), entry.scope);
  if (entry.flags != 0) rtnl_addr_set_flags(added.get(), entry.flags);
  if (!entry.label.empty()) rtnl_addr_set_label(added.get(), entry.label.c_str());
  // Lifetimes are set only when either one is finite. Valid is raised to at least 1 and preferred
  // is capped at valid: valid 0 with preferred 30 becomes 1 and 1.
  if (entry.valid_lifetime != kForever || entry.preferred_lifetime != kForever) {
    rtnl_addr_set_valid_lifetime(added.get(), std::max<std::uint32_t>(entry.valid_lifetime, 1));
    rtnl_addr_set_preferred_lifetime(
        added.get(),
        std::min(entry.preferred_lifetime, std::max<std::uint32_t>(entry.valid_lifetime, 1)));
  }
  // NLM_F_REPLACE lets the add overwrite a matching existing address instead of failing.
  return detail::system_error_from_netlink(
      rtnl_addr_add(interface.socket.get(), added.get(), NLM_F_REPLACE));
}

// Sends only the IFF_UP change against the kernel's link object, leaving the other flags as they
// are.
DWORD set_up(Interface& interface, bool up) {
  detail::RtnlLink change(rtnl_link_alloc());
  if (!change) return ERROR_NOT_ENOUGH_MEMORY;
  if (up)
    rtnl_link_set_flags(change.get(), IFF_UP);
  else
    rtnl_link_unset_flags(change.get(), IFF_UP);
  return detail::system_error_from_netlink(
      rtnl_link_change(interface.socket.get(), interface.link.get(), change.get(), 0));
}

// The per-interface disable_ipv6 switch below the configured sysctl root; the name comes from
// open_interface, so it has passed valid_interface_name.
std::string ipv6_switch(const std::string& name) {
  return settings().sysctl_root + "/net/ipv6/conf/" + name + "/disable_ipv6";
}

// Returns the text of a single read of at most 16 bytes, trailing newline included, or nullopt
// when the file cannot be opened or yields nothing; O_NOFOLLOW refuses a symbolic link in the last
// path component.
std::optional<std::string> read_switch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char value[16];
  const ssize_t n = ::read(fd, value, sizeof value);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

// Writes the value in one call and treats a short write as failure; errno is saved before close
// can change it.
DWORD write_switch(const std::string& path, const std::string& value) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return detail::system_error_from_errno(errno);
  const bool written =
      ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  const int error = errno;
  ::close(fd);
  return written ? 0 : detail::system_error_from_errno(error);
}

}  // namespace
}  // namespace merovan::platform::netcfg

namespace merovan::platform::detail {

// Rejects names the kernel cannot hold (IFNAMSIZ counts the terminating NUL), the dot names, and
// names containing '/', a space, a control character or DEL, since names end up as path
// components.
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

// Looks the link up by name (index 0) in the kernel; owned releases the fetched link object when
// the function returns.
DWORD interface_index(const std::string& name, std::uint32_t& index) {
  if (!detail::valid_interface_name(name)) return ERROR_INVALID_PARAMETER;
  auto socket = detail::route_socket();
  if (!socket) return ERROR_NOT_ENOUGH_MEMORY;
  rtnl_link* link = nullptr;
  const int result = rtnl_link_get_kernel(socket.get(), 0, name.c_str(), &link);
  if (result < 0)
    return result == -NLE_OBJ_NOTFOUND || result == -NLE_NODEV
               ? ERROR_FILE_NOT_FOUND
               : detail::system_error_from_netlink(result);
  detail::RtnlLink owned(link);
  index = static_cast<std::uint32_t>(rtnl_link_get_ifindex(link));
  return 0;
}

DWORD interface_name(std::uint32_t index, std::string& name) {
  Interface interface;
  if (const DWORD error = open_interface(index, interface)) return error;
  name = interface.name;
  return 0;
}

// 0 exactly when the index names an existing interface whose name is valid.
DWORD check_interface(std::uint32_t index) {
  Interface interface;
  return open_interface(index, interface);
}

DWORD set_interface_up(std::uint32_t index, bool up) {
  Interface interface;
  if (const DWORD error = open_interface(index, interface)) return error;
  return set_up(interface, up);
}

// Accepts only contiguous nonzero masks. 0xFFFFFF00 gives prefix 24 and shifts to 0, so it passes;
// 0xFFFF00FF gives 16 and shifts to 0x00FF0000, so it is rejected; 0 gives prefix 0 and is
// rejected too.
DWORD set_ipv4_address(std::uint32_t index, std::uint32_t address, std::uint32_t mask) {
  const int prefix = prefix_of(mask);
  if (prefix == 0 || (prefix < 32 && (mask << prefix) != 0)) return ERROR_INVALID_PARAMETER;
  Interface interface;
  if (const DWORD error = open_interface(index, interface)) return error;
  detail::NlCache cache;
  std::vector<Ipv4Address> existing;
  if (const DWORD error = ipv4_addresses(interface, cache, existing)) return error;
  bool present = false;
  // Every other IPv4 address goes, whoever put it there (a lease, a link-local address).
  for (const auto& entry : existing) {
    // The wanted address counts as present only without a peer, so a point-to-point entry with the
    // same address is deleted and then added again.
    if (entry.entry.address == address && entry.entry.prefix == prefix && entry.entry.peer == 0) {
      present = true;
      continue;
    }
    if (const int result = rtnl_addr_delete(interface.socket.get(), entry.object, 0); result < 0)
      return detail::system_error_from_netlink(result);
  }
  // When the address is already there nothing is added, and its broadcast, flags and lifetimes
  // stay as they were.
  if (present) return 0;
  Ipv4Entry wanted;
  wanted.address = address;
  wanted.prefix = prefix;
  wanted.broadcast = prefix < 31 ? (address | ~mask) : 0;
  return add_address(interface, wanted);
}

// Reports the first IPv4 address in the kernel's order; false when the interface cannot be read or
// has no IPv4 address.
bool current_ipv4(std::uint32_t index, std::uint32_t& address, std::uint32_t& mask) {
  Interface interface;
  detail::NlCache cache;
  std::vector<Ipv4Address> existing;
  if (open_interface(index, interface) != 0 || ipv4_addresses(interface, cache, existing) != 0 ||
      existing.empty())
    return false;
  address = existing.front().entry.address;
  const int prefix = existing.front().entry.prefix;
  // Rebuilds the mask from the prefix: 24 shifts 0xFFFFFFFF left by 8 to give 0xFFFFFF00. Prefix 0
  // gives 0 directly, because a shift by 32 would be undefined.
  mask = prefix <= 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
  return true;
}

// Records the up flag, every IPv4 entry in kernel order, and the raw IPv6 switch text, which is
// nullopt when unreadable; restore_state then leaves that switch alone.
DWORD save_state(std::uint32_t index, InterfaceState& state) {
  Interface interface;
  if (const DWORD error = open_interface(index, interface)) return error;
  detail::NlCache cache;
  std::vector<Ipv4Address> existing;
  if (const DWORD error = ipv4_addresses(interface, cache, existing)) return error;
  state = InterfaceState{};
  state.up = (rtnl_link_get_flags(interface.link.get()) & IFF_UP) != 0;
  for (const auto& entry : existing) state.ipv4.push_back(entry.entry);
  state.ipv6_switch = read_switch(ipv6_switch(interface.name));
  return 0;
}

// Carries on past failures and returns the first error. It removes addresses that were not saved,
// adds saved addresses that are missing, then sets the IPv6 switch, and changes the up state last.
DWORD restore_state(std::uint32_t index, const InterfaceState& state) {
  Interface interface;
  if (const DWORD error = open_interface(index, interface)) return error;
  DWORD first = 0;
  auto note = [&first](DWORD error) {
    if (first == 0) first = error;
  };
  detail::NlCache cache;
  std::vector<Ipv4Address> existing;
  if (const DWORD error = ipv4_addresses(interface, cache, existing)) {
    note(error);
  } else {
    for (const auto& now : existing) {
      const bool kept = std::any_of(state.ipv4.begin(), state.ipv4.end(),
                                    [&](const Ipv4Entry& e) { return same_address(e, now.entry); });
      if (!kept)
        note(detail::system_error_from_netlink(
            rtnl_addr_delete(interface.socket.get(), now.object, 0)));
    }
    for (const auto& before : state.ipv4) {
      const bool there = std::any_of(existing.begin(), existing.end(), [&](const Ipv4Address& e) {
        return same_address(e.entry, before);
      });
      if (!there) note(add_address(interface, before));
    }
  }
  if (state.ipv6_switch) {
    const std::string path = ipv6_switch(interface.name);
    // Compares the raw text, newline included, and writes back exactly what was saved, only when
    // it differs.
    if (read_switch(path) != state.ipv6_switch) note(write_switch(path, *state.ipv6_switch));
  }
  const bool up = (rtnl_link_get_flags(interface.link.get()) & IFF_UP) != 0;
  // Compares against the flags read when the interface was opened, not after the address changes
  // above.
  if (up != state.up) note(set_up(interface, state.up));
  return first;
}

// IPv4 is always listed, as enabled. IPv6 is listed only when its switch can be read, and is
// enabled when the switch text starts with '0'; a successful read has at least one byte.
DWORD protocol_bindings(std::uint32_t index, std::vector<Binding>& out) {
  out.clear();
  Interface interface;
  if (const DWORD error = open_interface(index, interface)) return error;
  out.push_back({kIpv4Component, "Internet Protocol Version 4 (TCP/IPv4)", true});
  if (const auto value = read_switch(ipv6_switch(interface.name)))
    out.push_back(
        {kIpv6Component, "Internet Protocol Version 6 (TCP/IPv6)", value->front() == '0'});
  return 0;
}

// Only IPv6 can be switched off, by writing 1 to disable_ipv6. After the interface is checked,
// IPv4 answers ERROR_NOT_SUPPORTED and any other component ERROR_FILE_NOT_FOUND.
DWORD disable_binding(std::uint32_t index, const std::string& component) {
  Interface interface;
  if (const DWORD error = open_interface(index, interface)) return error;
  if (component == kIpv4Component) return ERROR_NOT_SUPPORTED;
  if (component != kIpv6Component) return ERROR_FILE_NOT_FOUND;
  return write_switch(ipv6_switch(interface.name), "1\n");
}

}  // namespace merovan::platform::netcfg
