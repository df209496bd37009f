/*
 * Creates network namespaces and interfaces for tests through netlink route sockets. NetNamespace
 * makes a namespace on a short-lived thread and keeps it reachable by an open descriptor. run()
 * enters it on another thread, so the caller stays in its own namespace. The free helpers each
 * open a fresh netlink socket, which belongs to the namespace of the calling thread, so they act
 * wherever run() placed them. Link changes follow one pattern: fetch the kernel's link, fill a
 * separate change object with only the altered field, submit it, and release both references.
 */
#include "net_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/link/veth.h>
#include <netlink/route/link/vxlan.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace merovan::test {
namespace {

// A failed allocation or connect is recorded as a test failure rather than thrown, so the helper
// using it goes on.
struct Socket {
  Socket() : s(nl_socket_alloc()) {
    if (s == nullptr || nl_connect(s, NETLINK_ROUTE) < 0) ADD_FAILURE() << "netlink socket";
  }
  ~Socket() { nl_socket_free(s); }
  nl_sock* s;
};

// The link comes with a reference the caller drops with rtnl_link_put. It is null, after a test
// failure, when the namespace has no link of that name.
rtnl_link* get_link(nl_sock* s, const std::string& name) {
  rtnl_link* link = nullptr;
  if (rtnl_link_get_kernel(s, 0, name.c_str(), &link) < 0) ADD_FAILURE() << "no link " << name;
  return link;
}

// The address from dotted text with its prefix length; the caller releases it with nl_addr_put.
nl_addr* ipv4(const std::string& text, int prefix) {
  in_addr a{};
  inet_pton(AF_INET, text.c_str(), &a);
  nl_addr* out = nl_addr_build(AF_INET, &a, 4);
  nl_addr_set_prefixlen(out, prefix);
  return out;
}

}  // namespace

// Root is taken as the sign that unshare(CLONE_NEWNET) will be allowed.
bool can_create_namespaces() { return ::geteuid() == 0; }

NetNamespace::NetNamespace() {
  // unshare moves only the calling thread, so it runs on a thread of its own that ends here. The
  // descriptor opened from /proc/thread-self keeps the namespace alive after that thread is gone.
  std::thread([this] {
    if (::unshare(CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "unshare: " << std::strerror(errno);
      return;
    }
    fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // Raised while the thread is still inside, so it is the new namespace's loopback that comes
    // up.
    link_up("lo");
  }).join();
  // join makes the thread's write to fd_ visible here. fd_ stays -1 when unshare or open failed.
  if (fd_ < 0) ADD_FAILURE() << "no network namespace";
}

NetNamespace::~NetNamespace() {
  if (fd_ >= 0) ::close(fd_);
}

void NetNamespace::run(const std::function<void()>& fn) const {
  // Capturing by reference holds because join waits before fn and this can go. setns moves only
  // this thread.
  std::thread([&] {
    if (fd_ < 0 || ::setns(fd_, CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "cannot enter the test's network namespace";
      return;
    }
    fn();
  }).join();
}

void link_up(const std::string& name) {
  Socket s;
  rtnl_link* link = get_link(s.s, name);
  if (link == nullptr) return;
  // The change object carries only the flag to set; rtnl_link_change applies the difference to the
  // current link.
  rtnl_link* change = rtnl_link_alloc();
  rtnl_link_set_flags(change, IFF_UP);
  EXPECT_GE(rtnl_link_change(s.s, link, change, 0), 0) << "up " << name;
  rtnl_link_put(change);
  rtnl_link_put(link);
}

void link_down(const std::string& name) {
  Socket s;
  rtnl_link* link = get_link(s.s, name);
  if (link == nullptr) return;
  rtnl_link* change = rtnl_link_alloc();
  rtnl_link_unset_flags(change, IFF_UP);
  EXPECT_GE(rtnl_link_change(s.s, link, change, 0), 0) << "down " << name;
  rtnl_link_put(change);
  rtnl_link_put(link);
}

void rename_link(const std::string& name, const std::string& newName) {
  Socket s;
  rtnl_link* link = get_link(s.s, name);
  if (link == nullptr) return;
  rtnl_link* change = rtnl_link_alloc();
  rtnl_link_set_name(change, newName.c_str());
  EXPECT_GE(rtnl_link_change(s.s, link, change, 0), 0) << "rename " << name;
  rtnl_link_put(change);
  rtnl_link_put(link);
}

void set_mtu(const std::string& name, unsigned mtu) {
  Socket s;
  rtnl_link* link = get_link(s.s, name);
  if (link == nullptr) return;
  rtnl_link* change = rtnl_link_alloc();
  rtnl_link_set_mtu(change, mtu);
  EXPECT_GE(rtnl_link_change(s.s, link, change, 0), 0) << "mtu of " << name;
  rtnl_link_put(change);
  rtnl_link_put(link);
}

void add_ifb(const std::string& name) {
  Socket s;
  rtnl_link* link = rtnl_link_alloc();
  rtnl_link_set_name(link, name.c_str());
  rtnl_link_set_type(link, "ifb");
  // NLM_F_EXCL makes an existing interface of that name a failure instead of reusing it.
  EXPECT_GE(rtnl_link_add(s.s, link, NLM_F_CREATE | NLM_F_EXCL), 0) << "ifb " << name;
  rtnl_link_put(link);
}

void add_vxlan(const std::string& name, std::uint16_t port) {
  Socket s;
  rtnl_link* link = rtnl_link_vxlan_alloc();
  rtnl_link_set_name(link, name.c_str());
  rtnl_link_vxlan_set_id(link, 5);
  rtnl_link_vxlan_set_port(link, port);
  nl_addr* local = ipv4("127.0.0.1", 32);
  rtnl_link_vxlan_set_local(link, local);
  EXPECT_GE(rtnl_link_add(s.s, link, NLM_F_CREATE | NLM_F_EXCL), 0) << "vxlan " << name;
  nl_addr_put(local);
  rtnl_link_put(link);
}

void wait_operational(const std::string& name) {
  constexpr std::uint8_t kOperationalUp =
      6;  // IF_OPER_UP of <linux/if.h>, which <net/if.h> excludes
  // 1000 rounds of 10 ms give the 10 s limit. Each round fetches the link afresh, since a fetched
  // link object is a snapshot.
  for (int i = 0; i < 1000; ++i) {
    Socket s;
    rtnl_link* link = get_link(s.s, name);
    // A missing link has already failed the test in get_link, so waiting stops.
    if (link == nullptr) return;
    const bool up = rtnl_link_get_operstate(link) == kOperationalUp;
    rtnl_link_put(link);
    if (up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << name << " did not become operational";
}

bool is_up(const std::string& name) {
  Socket s;
  rtnl_link* link = get_link(s.s, name);
  if (link == nullptr) return false;
  const bool up = (rtnl_link_get_flags(link) & IFF_UP) != 0;
  rtnl_link_put(link);
  return up;
}

void set_hardware_address(const std::string& name, const std::array<std::uint8_t, 6>& mac) {
  Socket s;
  rtnl_link* link = get_link(s.s, name);
  if (link == nullptr) return;
  rtnl_link* change = rtnl_link_alloc();
  // AF_LLC marks a link-layer address; all six bytes go in.
  nl_addr* address = nl_addr_build(AF_LLC, mac.data(), mac.size());
  rtnl_link_set_addr(change, address);
  EXPECT_GE(rtnl_link_change(s.s, link, change, 0), 0) << "mac of " << name;
  nl_addr_put(address);
  rtnl_link_put(change);
  rtnl_link_put(link);
}

void add_address(const std::string& name, const std::string& address, int prefix,
                 const std::string& peer, const std::string& label, std::uint32_t validLifetime) {
  Socket s;
  rtnl_addr* a = rtnl_addr_alloc();
  rtnl_addr_set_ifindex(a, static_cast<int>(if_nametoindex(name.c_str())));
  nl_addr* local = ipv4(address, prefix);
  rtnl_addr_set_local(a, local);
  nl_addr* other = nullptr;
  // A peer makes the address point-to-point. Otherwise a broadcast is derived, except for /31 and
  // /32, which have none.
  if (!peer.empty()) {
    other = ipv4(peer, prefix);
    rtnl_addr_set_peer(a, other);
  } else if (prefix < 31) {
    in_addr base{};
    inet_pton(AF_INET, address.c_str(), &base);
    const std::uint32_t broadcast = ntohl(base.s_addr) | (0xFFFFFFFFu >> prefix);
    char text[16];
    in_addr b{htonl(broadcast)};
    inet_ntop(AF_INET, &b, text, sizeof text);
    other = ipv4(text, 32);
    rtnl_addr_set_broadcast(a, other);
  }
  rtnl_addr_set_prefixlen(a, prefix);
  if (!label.empty()) rtnl_addr_set_label(a, label.c_str());
  // Preferred is set equal to valid so the address stays usable until it expires. With 0, neither
  // is set.
  if (validLifetime != 0) {
    rtnl_addr_set_valid_lifetime(a, validLifetime);
    rtnl_addr_set_preferred_lifetime(a, validLifetime);
  }
  EXPECT_GE(rtnl_addr_add(s.s, a, 0), 0) << address << " on " << name;
  if (other != nullptr) nl_addr_put(other);
  nl_addr_put(local);
  rtnl_addr_put(a);
}

void add_veth(const std::string& name, const std::string& peer, const NetNamespace& peerSpace) {
  Socket s;
  rtnl_link* link = rtnl_link_veth_alloc();
  rtnl_link_set_name(link, name.c_str());
  // The peer object is part of the veth link. Giving it the other namespace's descriptor makes the
  // kernel create the peer there, while name stays here.
  rtnl_link* other = rtnl_link_veth_get_peer(link);
  rtnl_link_set_name(other, peer.c_str());
  rtnl_link_set_ns_fd(other, peerSpace.fd());
  EXPECT_GE(rtnl_link_add(s.s, link, NLM_F_CREATE | NLM_F_EXCL), 0) << "veth " << name;
  // This put balances the reference rtnl_link_veth_get_peer took; rtnl_link_veth_release then
  // frees the pair.
  rtnl_link_put(other);
  rtnl_link_veth_release(link);
}

std::vector<std::string> addresses_of(const std::string& name) {
  Socket s;
  nl_cache* cache = nullptr;
  std::vector<std::string> out;
  // A cache that cannot be read gives an empty list, with no test failure.
  if (rtnl_addr_alloc_cache(s.s, &cache) < 0) return out;
  const int index = static_cast<int>(if_nametoindex(name.c_str()));
  // The cache holds every address of the namespace. Addresses of other interfaces and non-IPv4
  // ones are skipped.
  for (nl_object* o = nl_cache_get_first(cache); o != nullptr; o = nl_cache_get_next(o)) {
    auto* a = reinterpret_cast<rtnl_addr*>(o);
    if (rtnl_addr_get_ifindex(a) != index || rtnl_addr_get_family(a) != AF_INET) continue;
    char text[64];
    nl_addr* local = rtnl_addr_get_local(a);
    inet_ntop(AF_INET, nl_addr_get_binary_addr(local), text, sizeof text);
    out.push_back(std::string(text) + "/" + std::to_string(rtnl_addr_get_prefixlen(a)));
  }
  nl_cache_free(cache);
  return out;
}

std::string broadcast_of(const std::string& name) {
  ifaddrs* list = nullptr;
  // getifaddrs reads the calling thread's namespace, like the netlink helpers.
  if (getifaddrs(&list) != 0) return "";
  std::string out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (name != a->ifa_name || a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
      continue;
    if ((a->ifa_flags & IFF_BROADCAST) != 0 && a->ifa_broadaddr != nullptr) {
      char text[16];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_broadaddr)->sin_addr, text,
                sizeof text);
      out = text;
    }
    // Only the first IPv4 entry of the interface counts. If it has no broadcast flag or address,
    // the result stays empty.
    break;
  }
  freeifaddrs(list);
  return out;
}

int add_tun(const std::string& name) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "/dev/net/tun: " << std::strerror(errno);
    return -1;
  }
  ifreq request{};
  // IFF_TUN makes a layer-3 device, and IFF_NO_PI leaves packets without a packet-information
  // header.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  // The request is zeroed, so copying at most IFNAMSIZ - 1 bytes leaves the name terminated; a
  // longer name is cut.
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  // The open descriptor is returned even when TUNSETIFF failed.
  if (::ioctl(fd, TUNSETIFF, &request) != 0) ADD_FAILURE() << "TUNSETIFF " << std::strerror(errno);
  return fd;
}

std::string interface_name(const std::string& prefix) {
  // 15 characters is the kernel's interface-name limit (IFNAMSIZ less the terminator). A long
  // prefix cuts the pid from the end: "mvtest" with pid 12345 gives "mvtest12345", but a
  // 12-character prefix keeps only 3 digits.
  return (prefix + std::to_string(::getpid())).substr(0, 15);
}

}  // namespace merovan::test
