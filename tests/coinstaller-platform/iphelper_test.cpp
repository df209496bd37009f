// The IP helper in network namespaces made by the test: the adapter list, ARP answers from a
// neighbour namespace, and ICMP echo.
#include "merovan/platform/iphelper.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include "net_namespace.h"
#include "temp_dir.h"

namespace {

namespace iphelper = merovan::platform::iphelper;
using merovan::test::NetNamespace;

// The hardware address given to the device end. Every ARP answer in these tests is compared with
// it.
constexpr iphelper::HardwareAddress kDeviceMac{0x02, 0x4D, 0x56, 0x00, 0x30, 0x39};

// A host namespace and a device namespace joined by a veth pair: the host end 10.1.2.6/24,
// the device end 10.1.2.1/24 with a hardware address of its own.
class Link : public testing::Test {
 protected:
  // Each test gets two new namespaces. The veth pair is made inside the host namespace, with its
  // device end placed in device_, and then each end is configured inside its own namespace.
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    host_ = std::make_unique<NetNamespace>();
    device_ = std::make_unique<NetNamespace>();
    host_->run([&] {
      merovan::test::add_veth(hostEnd_, deviceEnd_, *device_);
      merovan::test::add_address(hostEnd_, "10.1.2.6", 24);
      merovan::test::link_up(hostEnd_);
    });
    device_->run([&] {
      merovan::test::set_hardware_address(deviceEnd_, kDeviceMac);
      merovan::test::add_address(deviceEnd_, "10.1.2.1", 24);
      merovan::test::link_up(deviceEnd_);
    });
  }

  const std::string hostEnd_ = merovan::test::interface_name("mvh");
  const std::string deviceEnd_ = merovan::test::interface_name("mvd");
  std::unique_ptr<NetNamespace> host_, device_;
};

TEST_F(Link, AdaptersWithTheirFirstAddressAndPointToPointPeers) {
  host_->run([&] {
    merovan::test::add_address(hostEnd_, "10.9.9.9", 16);
    const std::string tunnel = merovan::test::interface_name("mvt");
    const int tun = merovan::test::add_tun(tunnel);
    merovan::test::add_address(tunnel, "10.77.0.1", 32, "10.77.0.2");
    const std::string bare = merovan::test::interface_name("mvb");
    // Both ends of this pair stay in the host namespace and have no address. They make up the
    // third and fourth adapters: host end, tunnel, bare, bare plus "p".
    merovan::test::add_veth(bare, bare + "p", *host_);

    std::vector<iphelper::Adapter> adapters;
    ASSERT_EQ(iphelper::adapters(adapters), 0u);
    ASSERT_EQ(adapters.size(), 4u) << "loopback is left out";
    EXPECT_EQ(adapters[0].name, hostEnd_);
    EXPECT_EQ(adapters[0].address, 0x0A010206u);
    EXPECT_EQ(adapters[0].mask, 0xFFFFFF00u);
    EXPECT_EQ(adapters[0].peer, 0u);
    EXPECT_EQ(adapters[1].name, tunnel);
    EXPECT_EQ(adapters[1].address, 0x0A4D0001u);
    EXPECT_EQ(adapters[1].peer, 0x0A4D0002u);
    // Adapters are listed in order of interface index.
    EXPECT_LT(adapters[1].index, adapters[2].index);
    EXPECT_EQ(adapters[2].address, 0u) << "an interface without an address is listed with none";
    ::close(tun);
  });
}

TEST_F(Link, ArpFindsTheHardwareAddressOfANeighbour) {
  host_->run([&] {
    iphelper::HardwareAddress mac{};
    EXPECT_EQ(iphelper::arp_request(0x0A010201, 0x0A010206, mac, 2000), 0u);
    EXPECT_EQ(mac, kDeviceMac);
    // Known now: answered from the table at once.
    mac = {};
    EXPECT_EQ(iphelper::arp_request(0x0A010201, 0x0A010206, mac, 0), 0u);
    EXPECT_EQ(mac, kDeviceMac);

    EXPECT_EQ(iphelper::arp_request(0x0A010207, 0x0A010206, mac, 300), iphelper::ERROR_BAD_NET_NAME)
        << "nobody at that address";
    EXPECT_EQ(iphelper::arp_request(0xC0A84D01, 0x0A010206, mac, 300), iphelper::ERROR_BAD_NET_NAME)
        << "not on the link";
    EXPECT_EQ(iphelper::arp_request(0x0A010201, 0x0A010263, mac, 300), iphelper::ERROR_NOT_FOUND)
        << "the source is no address of this host";
  });
}

// On the interface's own link, an address on none of its subnets is asked for all the same:
// the answer is the hardware address of whoever holds it there.
TEST_F(Link, ArpOnTheLinkOfAnInterface) {
  device_->run([&] { merovan::test::add_address(deviceEnd_, "192.168.5.20", 24); });
  host_->run([&] {
    const std::uint32_t index = ::if_nametoindex(hostEnd_.c_str());
    iphelper::HardwareAddress mac{};
    EXPECT_EQ(iphelper::arp_request(0xC0A80514, 0x0A010206, mac, 300), iphelper::ERROR_BAD_NET_NAME)
        << "by the source address, only the interface's subnets are asked";
    EXPECT_EQ(iphelper::arp_request_on(index, 0xC0A80514, mac, 2000), 0u);
    EXPECT_EQ(mac, kDeviceMac);
    EXPECT_EQ(iphelper::arp_request_on(index, 0xC0A80515, mac, 2000), iphelper::ERROR_BAD_NET_NAME)
        << "nobody holds that address";
    // Index 0 names no interface.
    EXPECT_EQ(iphelper::arp_request_on(0, 0xC0A80514, mac, 300), iphelper::ERROR_NOT_FOUND);
  });
}

TEST_F(Link, IcmpEchoWhereTheNamespaceAllowsIt) {
  // The host's value is read before anything runs in the namespace, so the final check can show
  // that the write below stayed inside it.
  const std::string hostRange = merovan::test::read_file("/proc/sys/net/ipv4/ping_group_range");
  host_->run([&] {
    // A range covering every group allows unprivileged ICMP echo sockets; "1 0" is an empty range,
    // which turns them off again.
    merovan::test::write_file("/proc/sys/net/ipv4/ping_group_range", "0 2147483647\n");
    ASSERT_TRUE(iphelper::icmp_echo_available());
    const char data[] = "echo";
    EXPECT_EQ(iphelper::icmp_echo(0x0A010201, data, sizeof data, 2000),
              iphelper::EchoResult::Reply);
    EXPECT_EQ(iphelper::icmp_echo(0x0A010207, data, sizeof data, 200),
              iphelper::EchoResult::NoReply);
    merovan::test::write_file("/proc/sys/net/ipv4/ping_group_range", "1 0\n");
    EXPECT_FALSE(iphelper::icmp_echo_available());
    EXPECT_EQ(iphelper::icmp_echo(0x0A010201, data, sizeof data, 200),
              iphelper::EchoResult::Unavailable);
  });
  EXPECT_EQ(merovan::test::read_file("/proc/sys/net/ipv4/ping_group_range"), hostRange)
      << "the host's setting is untouched";
}

}  // namespace
