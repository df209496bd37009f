// Datagram sockets bound to one interface: they take only what arrives on that interface,
// even a datagram for their own address that comes in on another one, and say where each
// datagram arrived.
#include "merovan/platform/datagram.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "net_namespace.h"
#include "temp_dir.h"

namespace {

namespace mp = merovan::platform;
using merovan::test::NetNamespace;

// Sends one datagram from the calling thread's namespace.
void send_datagram(const char* to, std::uint16_t port, const char* text) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, to, &remote.sin_addr);
  EXPECT_GT(
      ::sendto(fd, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote),
      0);
  ::close(fd);
}

// The host has a device link (10.1.2.6/24) and a LAN (192.168.77.6/24); a LAN host sends to the
// host's device-link address, which the host accepts on the LAN as any host does (no
// reverse-path filter); the socket on the device link still takes only the device's datagram.
TEST(DatagramOnInterface, TakesOnlyWhatArrivesOnItsInterface) {
  SKIP_UNLESS_ROOT();
  NetNamespace host, device, lan;
  const std::string hostEnd = merovan::test::interface_name("mvh"),
                    deviceEnd = merovan::test::interface_name("mvd"),
                    lanHostEnd = merovan::test::interface_name("mvl"),
                    lanEnd = merovan::test::interface_name("mvm");
  host.run([&] {
    merovan::test::add_veth(lanHostEnd, lanEnd, lan);
    merovan::test::add_veth(hostEnd, deviceEnd, device);
    merovan::test::add_address(hostEnd, "10.1.2.6", 24);
    merovan::test::add_address(lanHostEnd, "192.168.77.6", 24);
    merovan::test::link_up(hostEnd);
    merovan::test::link_up(lanHostEnd);
    merovan::test::write_file("/proc/sys/net/ipv4/conf/all/rp_filter", "0\n");
    merovan::test::write_file("/proc/sys/net/ipv4/conf/" + lanHostEnd + "/rp_filter", "0\n");
  });
  device.run([&] {
    merovan::test::add_address(deviceEnd, "10.1.2.1", 24);
    merovan::test::link_up(deviceEnd);
    merovan::test::wait_operational(deviceEnd);
  });
  lan.run([&] {
    // The LAN host takes the device link's subnet for its own, so it sends to the host's
    // device-link address over the LAN; the host answers ARP for it there, as Linux does.
    merovan::test::add_address(lanEnd, "10.1.2.50", 24);
    merovan::test::link_up(lanEnd);
    merovan::test::wait_operational(lanEnd);
  });
  host.run([&] {
    merovan::test::wait_operational(hostEnd);
    merovan::test::wait_operational(lanHostEnd);
    const std::uint32_t index = ::if_nametoindex(hostEnd.c_str());
    DWORD error = 0;
    auto socket = mp::DatagramSocket::open_on_interface(index, 0x0A010206, error);
    ASSERT_TRUE(socket) << error;
    const std::uint16_t port = socket->local_port();
    ASSERT_NE(port, 0u);
    lan.run([&] { send_datagram("10.1.2.6", port, "from the lan"); });
    device.run([&] { send_datagram("10.1.2.6", port, "from the device"); });

    std::vector<bool> ready;
    ASSERT_EQ(mp::DatagramSocket::wait_readable({socket.get()}, 2000, ready), 1);
    char buffer[64] = {};
    DWORD received = 0;
    std::uint32_t from = 0, arrival = 0;
    std::uint16_t fromPort = 0;
    ASSERT_TRUE(
        socket->receive_from(buffer, sizeof buffer - 1, received, from, fromPort, &arrival));
    EXPECT_EQ(std::string(buffer, received), "from the device");
    EXPECT_EQ(from, 0x0A010201u);
    EXPECT_EQ(arrival, index);
    EXPECT_EQ(mp::DatagramSocket::wait_readable({socket.get()}, 300, ready), 0)
        << "the LAN's datagram is not taken";
  });
}

}  // namespace
