// A host on an ordinary network beside the device's link answers discovery with the device's
// serial number (it is printed on the device): with a mask that would route much of the
// address space into the device's link, from an address of its own or from one it takes to
// look like the device. The device's adapter is never set from what it says, whether the real
// device answers on its link or not; a listing of every network still shows it.
#include <gtest/gtest.h>

#include <cstring>

#include "device_link.h"
#include "log_capture.h"
#include "merovan/coinstaller.h"
#include "merovan/discovery.h"
#include "merovan/link/wide_text.h"

namespace {

using merovan::test::DeviceLink;

struct Hostile {
  const char* name;
  const char* source;  // the address the hostile host answers from
  const char* mask;    // the mask it reports
  bool deviceAnswers;  // the real device answers at 192.168.5.20/24 on its link
};

class HostileLan : public testing::TestWithParam<Hostile> {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    link_ = std::make_unique<DeviceLink>(true);
    link_->host().run(
        [&] { merovan::test::add_address(link_->lan_host_end(), "192.168.77.6", 24); });
    link_->lan_address("192.168.77.50", 24);
  }
  std::unique_ptr<DeviceLink> link_;
};

TEST_P(HostileLan, TheDevicesAdapterIsNeverSetFromIt) {
  const Hostile& h = GetParam();
  if (std::strcmp(h.source, "192.168.77.50") != 0) link_->lan_address(h.source, 32);
  link_->start_lan_host(h.source, 74565, {"--mask", h.mask, "--mac", "02:4D:56:66:66:66"});
  if (h.deviceAnswers) {
    link_->device_address("192.168.5.20", 24);
    link_->device_address("10.35.69.77", 24);  // hears the host's first broadcasts
    link_->start_simulator("192.168.5.20", 74565);
  }

  // A listing of every network shows the hostile host, as it should.
  std::vector<tagMVDISCINFOW> records(8);
  records[0].cbSize = sizeof(tagMVDISCINFOW);
  DWORD count = 8;
  link_->host().run([&] { DiscoverNetworkMerovansW(records.data(), &count); });
  bool listed = false;
  for (DWORD i = 0; i < count; ++i)
    listed = listed || (records[i].dwSerialNumber == 74565 &&
                        merovan::link::utf16_to_utf8(records[i].szAddress) == h.source);
  ASSERT_TRUE(listed) << "the hostile host answers discovery on the LAN";

  const DeviceLink::LinkState before = link_->host_state();
  merovan::test::LogCapture log;
  EXPECT_EQ(link_->install(DeviceLink::kNetworkFunction, 1), 0u);
  const DeviceLink::LinkState expected =
      h.deviceAnswers ? DeviceLink::LinkState{true, {"192.168.5.6/24"}} : before;
  EXPECT_EQ(link_->host_state(), expected) << log.dump();
  std::vector<std::string> lan;
  link_->host().run([&] { lan = merovan::test::addresses_of(link_->lan_host_end()); });
  EXPECT_EQ(lan, std::vector<std::string>{"192.168.77.6/24"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileLan,
    testing::Values(Hostile{"OwnAddressHalfTheInternet", "128.0.0.5", "128.0.0.0", false},
                    Hostile{"OwnAddressBesideTheDevice", "128.0.0.5", "128.0.0.0", true},
                    Hostile{"LanAddressPlausibleMask", "192.168.77.50", "255.255.255.0", false},
                    Hostile{"SpoofsTheDeviceWideMask", "192.168.5.20", "128.0.0.0", true},
                    Hostile{"SpoofsTheDevicePlausibleMask", "192.168.5.20", "255.255.255.0", false},
                    Hostile{"SpoofsTheRuleAddress", "10.35.69.1", "128.0.0.0", false}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

}  // namespace
