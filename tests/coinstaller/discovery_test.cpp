// Broadcast discovery against merovan-sim in the device's namespace: two replies make one
// complete record, more devices than the capacity, the narrow records, finding one device by
// serial number, and a host without a usable adapter.
#include "merovan/discovery.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device_link.h"
#include "log_capture.h"
#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/discovery_internal.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/link/wide_text.h"

namespace {

using namespace merovan::coinstaller;
using merovan::test::DeviceLink;

// Builds a comparable string from a fixed-size wide field by going through wide_view and its
// data(), so the record's text can be checked against a plain literal.
std::u16string text(const WCHAR* field) { return merovan::link::wide_view(field).data(); }

class Discovery : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    link_ = std::make_unique<DeviceLink>();
    link_->host_address("10.35.69.6", 24);
  }
  std::unique_ptr<DeviceLink> link_;
};

TEST_F(Discovery, TwoRepliesOfOneDeviceMakeOneCompleteRecord) {
  link_->device_address("10.35.69.1", 24);
  link_->start_simulator(
      "10.35.69.1", 74565,
      {"--identity1", "MV-3000", "--identity2", "REV-B", "--mac", "02:4D:56:01:23:45"});
  std::vector<tagMVDISCINFOW> records(4);
  // Only the first record's cbSize is set; the later tests show it being copied into every record
  // that is filled.
  records[0].cbSize = sizeof(tagMVDISCINFOW);
  DWORD count = 4;
  BOOL result = 0;
  link_->host().run([&] { result = DiscoverNetworkMerovansW(records.data(), &count); });
  EXPECT_EQ(result, 1);
  ASSERT_EQ(count, 1u);
  // 172 is the expected size of the wide record, so a change to its layout shows up here.
  EXPECT_EQ(records[0].cbSize, 172u);
  EXPECT_EQ(text(records[0].szAddress), u"10.35.69.1");
  EXPECT_EQ(text(records[0].szSubnetMask), u"255.255.255.0");
  EXPECT_EQ(text(records[0].szIdentity1), u"MV-3000");
  EXPECT_EQ(records[0].dwSerialNumber, 74565u);
  EXPECT_EQ(text(records[0].szIdentity2), u"REV-B");
  EXPECT_EQ(text(records[0].szMacAddress), u"02:4D:56:01:23:45");

  std::vector<tagMVDISCINFOA> narrow(2);
  std::memset(narrow.data(), 0xEE, narrow.size() * sizeof(tagMVDISCINFOA));
  narrow[0].cbSize = sizeof(tagMVDISCINFOA);
  count = 2;
  link_->host().run([&] { result = DiscoverNetworkMerovansA(narrow.data(), &count); });
  EXPECT_EQ(result, 1);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(narrow[0].szAddress, "10.35.69.1");
  EXPECT_STREQ(narrow[0].szSubnetMask, "255.255.255.0");
  EXPECT_STREQ(narrow[0].szIdentity1, "MV-3000");
  EXPECT_EQ(narrow[0].dwSerialNumber, 74565u);
  EXPECT_STREQ(narrow[0].szIdentity2, "REV-B");
  EXPECT_STREQ(narrow[0].szMacAddress, "02:4D:56:01:23:45");
  // The six reserved bytes of a filled narrow record must come back zeroed, not left as the 0xEE
  // fill.
  EXPECT_EQ(std::vector<BYTE>(narrow[0].reserved, narrow[0].reserved + 6), std::vector<BYTE>(6, 0));
  EXPECT_EQ(narrow[1].cbSize, 0xEEEEEEEEu) << "only found records are written";

  // Finding it by serial number.
  DWORD address = 0, mask = 0, found = 0, missing = 0;
  merovan::test::LogCapture log;
  link_->host().run([&] {
    // The log line shows the code 01012345 alongside the serial 00012345, which is 74565 written
    // in hex.
    found = BroadcastToFindMerovan(DeviceLink::kCode, &address, &mask);
    missing = BroadcastToFindMerovan(0x01054321, nullptr, nullptr);
  });
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(host_order(address), 0x0A234501u);
  EXPECT_EQ(host_order(mask), 0xFFFFFF00u);
  EXPECT_EQ(missing, kErrorNotFound);
  EXPECT_TRUE(log.contains("BroadcastToFindMerovan-Found(00000001)Merovans,(01012345),(00012345)"))
      << log.dump();
  EXPECT_TRUE(log.contains("BroadcastToFindMerovan-ERROR_NOT_FOUND"));
}

TEST_F(Discovery, AReportedAddressThatFailsTheTests) {
  link_->device_address("10.35.69.1", 24);
  link_->start_simulator("10.35.69.1", 74565, {"--mask", "255.255.255.254"});
  DWORD result = 0;
  link_->host().run([&] { result = BroadcastToFindMerovan(DeviceLink::kCode, nullptr, nullptr); });
  EXPECT_EQ(result, kErrorInvalidAddress);
}

TEST_F(Discovery, MoreDevicesThanTheCapacity) {
  for (int i = 1; i <= 3; ++i) {
    const std::string address = "10.35.69." + std::to_string(i);
    link_->device_address(address, 24);
    link_->start_simulator(address, static_cast<unsigned>(i));
  }
  // A first record asking for more than a record holds: each record still gets its own bytes
  // only, and nothing after the array is touched.
  std::vector<tagMVDISCINFOW> records(3);
  // Record 2 lies beyond the count of 2 and serves as a guard; its 0xAB bytes must survive
  // unchanged.
  std::memset(&records[2], 0xAB, sizeof(tagMVDISCINFOW));
  records[0].cbSize = 1000;
  DWORD count = 2;
  link_->host().run([&] { DiscoverNetworkMerovansW(records.data(), &count); });
  ASSERT_EQ(count, 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i].cbSize, 1000u);
    EXPECT_EQ(
        text(records[i].szAddress),
        u"10.35.69." + merovan::link::utf8_to_utf16(std::to_string(records[i].dwSerialNumber)));
    EXPECT_EQ(text(records[i].szSubnetMask), u"255.255.255.0") << "both replies of each";
  }
  // Two different serials prove that two devices were found, not one device reported twice.
  EXPECT_NE(records[0].dwSerialNumber, records[1].dwSerialNumber);
  std::vector<std::uint8_t> guard(sizeof(tagMVDISCINFOW), 0xAB);
  EXPECT_EQ(std::memcmp(&records[2], guard.data(), guard.size()), 0);
}

TEST(DiscoveryWithoutAdapters, AHostWithoutAnAddressFindsNothing) {
  SKIP_UNLESS_ROOT();
  DeviceLink link;  // the host end has no address; loopback does not count
  std::vector<tagMVDISCINFOW> records(2);
  // The 0x5A fill and the copy taken on the next line show that a search finding nothing writes no
  // record at all.
  std::memset(records.data(), 0x5A, records.size() * sizeof(tagMVDISCINFOW));
  const std::vector<tagMVDISCINFOW> before = records;
  DWORD count = 2;
  BOOL result = 0;
  link.host().run([&] { result = DiscoverNetworkMerovansW(records.data(), &count); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(std::memcmp(records.data(), before.data(), records.size() * sizeof(tagMVDISCINFOW)), 0);
  // A null count pointer makes the call return 0 instead of 1.
  EXPECT_EQ(DiscoverNetworkMerovansW(records.data(), nullptr), 0);
}

}  // namespace
