// The adapter list comes from getifaddrs; ARP answers from the kernel's neighbour table, which
// the kernel fills by asking the neighbour when a datagram is sent towards it; echo requests
// go through ICMP datagram sockets, which need no privilege where the system allows them.
#include "merovan/platform/iphelper.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "merovan/platform/errno_mapping.h"
#include "merovan/platform/route_netlink.h"
#include "merovan/platform/socket_internal.h"
#include "merovan/platform/system_errors.h"

namespace merovan::platform::iphelper {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The neighbour states that carry a hardware address the host has seen answer.
constexpr int kAnsweredStates = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;

// The neighbour entry of target on the interface: its state (0 when there is none) and,
// when it has one, its hardware address.
DWORD read_neighbour(nl_sock* socket, int index, std::uint32_t target, int& state,
                     HardwareAddress& mac) {
  nl_cache* raw = nullptr;
  const int error = rtnl_neigh_alloc_cache(socket, &raw);
  if (error < 0) return detail::system_error_from_netlink(error);
  detail::NlCache cache(raw);
  auto dst = detail::ipv4_netlink_address(target);
  if (!dst) return ERROR_NOT_ENOUGH_MEMORY;
  state = 0;
  rtnl_neigh* entry = rtnl_neigh_get(cache.get(), index, dst.get());
  if (entry == nullptr) return 0;
  state = rtnl_neigh_get_state(entry);
  nl_addr* lladdr = rtnl_neigh_get_lladdr(entry);
  if (lladdr != nullptr && nl_addr_get_len(lladdr) == mac.size())
    std::memcpy(mac.data(), nl_addr_get_binary_addr(lladdr), mac.size());
  else
    state &= ~kAnsweredStates;
  rtnl_neigh_put(entry);
  return 0;
}

// Sends an empty datagram from source to the discard port of target out of the interface,
// which makes the kernel ask for target's hardware address. False when the target cannot be
// reached from there.
bool prompt_resolution(std::uint32_t target, std::uint32_t source, const std::string& interface) {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  // Keeps the request on the adapter's own link where the process may ask for that.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(),
               static_cast<socklen_t>(interface.size()));
  const sockaddr_in local = detail::ipv4_socket_address(source, 0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
  const sockaddr_in remote = detail::ipv4_socket_address(target, 9);
  return ::sendto(fd.get(), nullptr, 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&remote),
                  sizeof remote) == 0;
}

std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

DWORD adapters(std::vector<Adapter>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return detail::system_error_from_errno(errno);
  std::map<std::string, Adapter> by_name;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    auto [it, added] = by_name.try_emplace(entry->ifa_name);
    Adapter& adapter = it->second;
    if (added) {
      adapter.name = entry->ifa_name;
      adapter.index = ::if_nametoindex(entry->ifa_name);
    }
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || adapter.address != 0)
      continue;
    adapter.address = detail::ipv4_host_order(entry->ifa_addr);
    adapter.mask = detail::ipv4_host_order(entry->ifa_netmask);
    if ((entry->ifa_flags & IFF_POINTOPOINT) != 0)
      adapter.peer = detail::ipv4_host_order(entry->ifa_dstaddr);
  }
  ::freeifaddrs(list);
  for (auto& [name, adapter] : by_name) out.push_back(std::move(adapter));
  std::sort(out.begin(), out.end(),
            [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
  return 0;
}

DWORD arp_request(std::uint32_t target, std::uint32_t source, HardwareAddress& mac,
                  DWORD timeout_ms) {
  // The interface that holds the source address (any of its addresses, not only the first),
  // and whether the target lies on one of that interface's subnets: only a neighbour on the
  // link can answer.
  std::string interface;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return detail::system_error_from_errno(errno);
  for (ifaddrs* entry = all; entry != nullptr && source != 0; entry = entry->ifa_next)
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
        detail::ipv4_host_order(entry->ifa_addr) == source) {
      interface = entry->ifa_name;
      break;
    }
  bool on_link = false;
  for (ifaddrs* entry = all; entry != nullptr && !interface.empty(); entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        interface != entry->ifa_name)
      continue;
    const std::uint32_t mask = detail::ipv4_host_order(entry->ifa_netmask);
    const bool peer = (entry->ifa_flags & IFF_POINTOPOINT) != 0 &&
                      detail::ipv4_host_order(entry->ifa_dstaddr) == target;
    on_link =
        on_link || peer || (target & mask) == (detail::ipv4_host_order(entry->ifa_addr) & mask);
  }
  ::freeifaddrs(all);
  const int index = interface.empty() ? 0 : static_cast<int>(::if_nametoindex(interface.c_str()));
  if (index == 0) return ERROR_NOT_FOUND;
  if (!on_link) return ERROR_BAD_NET_NAME;

  auto socket = detail::route_socket();
  if (!socket) return ERROR_NOT_ENOUGH_MEMORY;
  int state = 0;
  if (const DWORD error = read_neighbour(socket.get(), index, target, state, mac)) return error;
  if ((state & kAnsweredStates) != 0) return 0;
  if (!prompt_resolution(target, source, interface)) return ERROR_BAD_NET_NAME;

  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (const DWORD error = read_neighbour(socket.get(), index, target, state, mac)) return error;
    if ((state & kAnsweredStates) != 0) return 0;
    if ((state & NUD_FAILED) != 0 || Clock::now() >= deadline) return ERROR_BAD_NET_NAME;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

DWORD arp_request_on(std::uint32_t interface_index, std::uint32_t target, HardwareAddress& mac,
                     DWORD timeout_ms) {
  const int index = static_cast<int>(interface_index);
  if (index <= 0) return ERROR_NOT_FOUND;
  auto socket = detail::route_socket();
  if (!socket) return ERROR_NOT_ENOUGH_MEMORY;
  int state = 0;
  if (const DWORD error = read_neighbour(socket.get(), index, target, state, mac)) return error;
  if ((state & kAnsweredStates) != 0) return 0;

  // An entry marked for use makes the kernel resolve it now, as a datagram towards it would,
  // but needs no route to the target through this interface.
  detail::RtnlNeigh ask(rtnl_neigh_alloc());
  auto dst = detail::ipv4_netlink_address(target);
  if (!ask || !dst) return ERROR_NOT_ENOUGH_MEMORY;
  rtnl_neigh_set_ifindex(ask.get(), index);
  rtnl_neigh_set_family(ask.get(), AF_INET);
  rtnl_neigh_set_dst(ask.get(), dst.get());
  rtnl_neigh_set_state(ask.get(), NUD_NONE);
  rtnl_neigh_set_flags(ask.get(), NTF_USE);
  if (const int error = rtnl_neigh_add(socket.get(), ask.get(), NLM_F_CREATE | NLM_F_REPLACE);
      error < 0)
    return error == -NLE_NODEV || error == -NLE_OBJ_NOTFOUND ? ERROR_NOT_FOUND : ERROR_BAD_NET_NAME;

  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (const DWORD error = read_neighbour(socket.get(), index, target, state, mac)) return error;
    if ((state & kAnsweredStates) != 0) return 0;
    if ((state & NUD_FAILED) != 0 || Clock::now() >= deadline) return ERROR_BAD_NET_NAME;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool icmp_echo_available() {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  return fd.get() >= 0;
}

EchoResult icmp_echo(std::uint32_t destination, const void* data, std::size_t size,
                     DWORD timeout_ms) {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (fd.get() < 0) return EchoResult::Unavailable;
  std::vector<std::uint8_t> request(8 + size, 0);
  request[0] = ICMP_ECHO;
  request[7] = 1;  // sequence 1; the kernel sets the identifier of a datagram socket
  if (size > 0) std::memcpy(request.data() + 8, data, size);
  const std::uint16_t sum = checksum(request.data(), request.size());
  request[2] = static_cast<std::uint8_t>(sum >> 8);
  request[3] = static_cast<std::uint8_t>(sum);
  const sockaddr_in remote = detail::ipv4_socket_address(destination, 0);
  if (::sendto(fd.get(), request.data(), request.size(), 0,
               reinterpret_cast<const sockaddr*>(&remote), sizeof remote) < 0)
    return errno == EACCES || errno == EPERM ? EchoResult::Unavailable : EchoResult::NoReply;

  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<std::uint8_t> reply(8 + size + 64);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return EchoResult::NoReply;
    pollfd wait{fd.get(), POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return EchoResult::NoReply;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(fd.get(), reply.data(), reply.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n >= 8 && reply[0] == ICMP_ECHOREPLY && from.sin_addr.s_addr == remote.sin_addr.s_addr)
      return EchoResult::Reply;
  }
}

}  // namespace merovan::platform::iphelper
