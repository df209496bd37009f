// Network namespaces made by a test, and the veth links and addresses in them. A namespace
// lives as long as its object (and any process started inside it); nothing is named in the
// system, so a test that dies leaves nothing behind. Code runs inside a namespace on a thread
// of its own, so the test's other threads never leave the host's namespace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace merovan::test {

// Skips the test unless the process may create network namespaces.
#define SKIP_UNLESS_ROOT()                                                                        \
  do {                                                                                            \
    if (!::merovan::test::can_create_namespaces())                                                \
      GTEST_SKIP() << "needs root (CAP_SYS_ADMIN) to create network namespaces; CI runs as root"; \
  } while (0)

bool can_create_namespaces();

class NetNamespace {
 public:
  // A new namespace with its loopback interface up.
  NetNamespace();
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  int fd() const { return fd_; }
  // Runs fn on a thread inside the namespace and waits for it. A failure to enter the
  // namespace fails the test and does not run fn.
  void run(const std::function<void()>& fn) const;

 private:
  int fd_ = -1;
};

// Helpers that act on the namespace of the calling thread (call them inside run()).
// Each fails the test when the kernel refuses.
void link_up(const std::string& name);
void set_hardware_address(const std::string& name, const std::array<std::uint8_t, 6>& mac);
// A label other than the interface's name and a lifetime (seconds; 0 for forever) may be given.
void add_address(const std::string& name, const std::string& address, int prefix,
                 const std::string& peer = "", const std::string& label = "",
                 std::uint32_t validLifetime = 0);
void rename_link(const std::string& name, const std::string& newName);
void set_mtu(const std::string& name, unsigned mtu);
void link_down(const std::string& name);
// An interface of the ifb kind (no peer, nothing on its link).
void add_ifb(const std::string& name);
// A VXLAN interface (network 5) that sends from 127.0.0.1 and uses UDP port `port`; it cannot
// be brought up while another socket of the namespace holds that port.
void add_vxlan(const std::string& name, std::uint16_t port);
// Creates a veth pair: `name` in the calling thread's namespace, `peer` in the other one.
void add_veth(const std::string& name, const std::string& peer, const NetNamespace& peerSpace);
// IPv4 addresses of the interface as "a.b.c.d/prefix", in the kernel's order.
std::vector<std::string> addresses_of(const std::string& name);
bool is_up(const std::string& name);
// Waits (at most 10 s) until the kernel has the interface working: its operational state is
// up. A veth just brought up drops what is sent until then.
void wait_operational(const std::string& name);
// The broadcast address of the interface's first IPv4 address ("" when it has none).
std::string broadcast_of(const std::string& name);
// A tun interface (point-to-point) that exists while the returned descriptor is open.
int add_tun(const std::string& name);

// Interface names unique to this process: prefix + process id, at most 15 characters.
std::string interface_name(const std::string& prefix);

}  // namespace merovan::test
