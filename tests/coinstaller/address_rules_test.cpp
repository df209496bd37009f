// What a device may report as its address and mask, and the host address that the fallback
// then gives the host's side of the device's link: tables of cases, and the rule's promise
// checked over generated addresses.
#include "merovan/coinstaller/address_rules.h"

#include <gtest/gtest.h>

#include <random>

#include "merovan/coinstaller/unit_text.h"

namespace {

using namespace merovan::coinstaller;

std::uint32_t ip(const char* text) {
  std::uint32_t value = 0;
  EXPECT_TRUE(parse_dotted(text, value)) << text;
  return value;
}

struct Reported {
  const char* address;
  const char* mask;
  const char* host;  // what the host's side becomes; null when the pair is refused
};

class FallbackHost : public testing::TestWithParam<Reported> {};

TEST_P(FallbackHost, IsOnTheDevicesSubnet) {
  const Reported& c = GetParam();
  const auto host = FallbackHostAddress(ip(c.address), ip(c.mask));
  EXPECT_EQ(ReportedAddressUsable(ip(c.address), ip(c.mask)), c.host != nullptr);
  if (c.host == nullptr)
    EXPECT_FALSE(host) << dotted(host.value_or(0));
  else
    EXPECT_EQ(dotted(host.value_or(0)), c.host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackHost,
    testing::Values(
        // The network with 6 in its last byte.
        Reported{"192.168.5.20", "255.255.255.0", "192.168.5.6"},
        Reported{"10.1.2.1", "255.255.0.0", "10.1.0.6"},
        Reported{"10.1.2.1", "255.255.255.0", "10.1.2.6"},
        Reported{"10.1.2.130", "255.255.255.128", "10.1.2.134"},
        Reported{"10.1.2.9", "255.255.255.248", "10.1.2.14"},
        Reported{"10.1.255.1", "255.255.0.0", "10.1.0.6"},
        // That address is the device's own, or lies outside a small subnet: the lowest free one.
        Reported{"192.168.5.6", "255.255.255.0", "192.168.5.1"},
        Reported{"10.1.2.14", "255.255.255.248", "10.1.2.9"},
        Reported{"10.1.2.5", "255.255.255.252", "10.1.2.6"},
        Reported{"10.1.2.6", "255.255.255.252", "10.1.2.5"},
        // Not a device's address: network, broadcast (also of a small subnet), last byte 0 or 255.
        Reported{"10.1.2.0", "255.255.255.0", nullptr},
        Reported{"10.1.2.255", "255.255.255.0", nullptr},
        Reported{"10.1.2.4", "255.255.255.252", nullptr},
        Reported{"10.1.2.7", "255.255.255.252", nullptr},
        Reported{"10.1.2.135", "255.255.255.248", nullptr},
        Reported{"10.1.0.255", "255.255.0.0", nullptr},
        // Masks that cannot describe a device's link: too narrow, too wide, not leading ones.
        Reported{"10.1.2.5", "255.255.255.254", nullptr},
        Reported{"10.1.2.5", "255.255.255.255", nullptr},
        Reported{"10.1.2.5", "255.254.0.0", nullptr}, Reported{"10.35.69.1", "255.0.0.0", nullptr},
        Reported{"128.0.0.5", "128.0.0.0", nullptr}, Reported{"10.1.2.5", "0.0.0.0", nullptr},
        Reported{"10.1.2.5", "255.0.255.0", nullptr},
        // Addresses that are no unicast host's.
        Reported{"127.0.0.5", "255.255.255.0", nullptr},
        Reported{"0.1.2.3", "255.255.255.0", nullptr},
        Reported{"224.1.2.3", "255.255.255.0", nullptr},
        Reported{"240.1.2.3", "255.255.255.0", nullptr}));

// For any address and any mask from /16 to /30, the host's address is an address of the
// device's subnet, neither its network nor its broadcast address, and not the device's own.
TEST(FallbackRule, TheHostAddressCanAlwaysReachTheDevice) {
  std::mt19937 random(20240521);
  int usable = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t device = static_cast<std::uint32_t>(random());
    const int prefix =
        kWidestDevicePrefix +
        static_cast<int>(random() % (kNarrowestDevicePrefix - kWidestDevicePrefix + 1));
    const std::uint32_t mask = 0xFFFFFFFFu << (32 - prefix);
    const auto host = FallbackHostAddress(device, mask);
    ASSERT_EQ(host.has_value(), ReportedAddressUsable(device, mask))
        << dotted(device) << "/" << prefix;
    if (!host) continue;
    ++usable;
    const std::uint32_t network = device & mask, broadcast = network | ~mask;
    ASSERT_EQ(*host & mask, network) << dotted(device) << "/" << prefix;
    ASSERT_NE(*host, network) << dotted(device) << "/" << prefix;
    ASSERT_NE(*host, broadcast) << dotted(device) << "/" << prefix;
    ASSERT_NE(*host, device) << dotted(device) << "/" << prefix;
  }
  EXPECT_GT(usable, 10000) << "the generated cases mostly reach the rule";
}

}  // namespace
