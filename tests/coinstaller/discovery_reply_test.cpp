// The handler of one discovery reply, fed datagrams directly: what each kind of reply fills,
// what is skipped, and that nothing is written outside the caller's records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "log_capture.h"
#include "merovan/coinstaller/discovery_internal.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/discovery.h"
#include "merovan/link/wide_text.h"

namespace {

using namespace merovan::coinstaller;
using Bytes = std::vector<std::uint8_t>;

// A version reply (code 9) as a device sends it: 79 bytes.
Bytes version_reply(const std::string& serial, const std::string& mac = "02:4D:56:00:30:39") {
  Bytes d(79, 0);
  const Bytes header = {0x21, 0x00, 0x02, 0xFF, 0x00, 0x4B, 0x7E, 0x00, 0x09, 0x00, 0x00, 0x00};
  std::copy(header.begin(), header.end(), d.begin());
  std::memcpy(d.data() + 16, "MEROVAN", 7);
  std::memcpy(d.data() + 28, serial.data(), serial.size());
  std::memcpy(d.data() + 52, "SIMULATOR", 9);
  std::memcpy(d.data() + 62, mac.data(), std::min<std::size_t>(mac.size(), 17));
  return d;
}

// An address reply (code 18): 32 bytes with the mask at 28.
Bytes address_reply(std::array<std::uint8_t, 4> mask) {
  Bytes d(32, 0);
  d[0] = 0x21;
  d[8] = 18;
  std::copy(mask.begin(), mask.end(), d.begin() + 28);
  return d;
}

class Replies : public testing::Test {
 protected:
  Replies() : records_(4) {
    std::memset(records_.data(), 0, records_.size() * sizeof(tagMVDISCINFOW));
    records_[0].cbSize = 172;
    target_.records = reinterpret_cast<BYTE*>(records_.data());
    target_.capacity = 3;  // the fourth record is a guard that must stay untouched
    target_.stride = 172;
    target_.recordSize = 172;
    target_.firstCbSize = 172;
    std::memset(&records_[3], 0xAB, sizeof(tagMVDISCINFOW));
  }
  void feed(const Bytes& datagram, const std::string& from) {
    std::uint32_t address = 0;
    ASSERT_TRUE(parse_dotted(from, address));
    HandleDiscoveryReply(datagram.data(), datagram.size(), network_order(address), target_);
  }
  static std::u16string text(const WCHAR* field) { return merovan::link::wide_view(field).data(); }
  void expect_guard_untouched() {
    std::vector<std::uint8_t> guard(sizeof(tagMVDISCINFOW), 0xAB);
    EXPECT_EQ(std::memcmp(&records_[3], guard.data(), guard.size()), 0);
  }

  std::vector<tagMVDISCINFOW> records_;
  DiscoveryRecords target_;
};

TEST_F(Replies, BothRepliesOfOneDeviceFillOneRecord) {
  merovan::test::LogCapture log;
  feed(version_reply("74565"), "10.35.69.1");
  feed(address_reply({255, 255, 255, 0}), "10.35.69.1");
  ASSERT_EQ(target_.found, 1u);
  const auto& r = records_[0];
  EXPECT_EQ(r.cbSize, 172u);
  EXPECT_EQ(text(r.szAddress), u"10.35.69.1");
  EXPECT_EQ(text(r.szSubnetMask), u"255.255.255.0");
  EXPECT_EQ(text(r.szIdentity1), u"MEROVAN");
  EXPECT_EQ(r.dwSerialNumber, 74565u);
  EXPECT_EQ(text(r.szIdentity2), u"SIMULATOR");
  EXPECT_EQ(text(r.szMacAddress), u"02:4D:56:00:30:39");
  EXPECT_EQ(log.count("Received a message from 10.35.69.1 (00000000 00000009)"), 1u) << log.dump();
  EXPECT_EQ(log.count("Received a message from 10.35.69.1 (00000000 00000012)"), 1u);

  // Another device gets the next record; a device that answers again keeps its record.
  feed(address_reply({255, 255, 0, 0}), "10.1.2.1");
  feed(version_reply("258"), "10.35.69.1");
  EXPECT_EQ(target_.found, 2u);
  EXPECT_EQ(text(records_[1].szAddress), u"10.1.2.1");
  EXPECT_EQ(text(records_[1].szSubnetMask), u"255.255.0.0");
  EXPECT_EQ(text(records_[1].szIdentity1), u"");
  EXPECT_EQ(records_[0].dwSerialNumber, 258u);
  expect_guard_untouched();
}

TEST_F(Replies, RepliesThatFillNothing) {
  merovan::test::LogCapture log;
  Bytes wrongClass = version_reply("1");
  wrongClass[9] = 1;
  feed(wrongClass, "10.0.0.1");
  EXPECT_TRUE(log.lines().empty()) << "a reply of another class is logged nowhere";
  feed(Bytes(9, 0), "10.0.0.2");  // too short to hold its class
  feed({}, "10.0.0.3");
  Bytes other = address_reply({255, 0, 0, 0});
  other[8] = 6;  // the connection's version reply: not a discovery reply
  feed(other, "10.0.0.4");
  EXPECT_EQ(target_.found, 0u);
  EXPECT_TRUE(log.contains("Received a message from 10.0.0.4 (00000000 00000006)"));
  EXPECT_EQ(text(records_[0].szAddress), u"");

  // No room left: a further device is dropped.
  feed(version_reply("1"), "10.0.0.5");
  feed(version_reply("2"), "10.0.0.6");
  feed(version_reply("3"), "10.0.0.7");
  feed(version_reply("4"), "10.0.0.8");
  EXPECT_EQ(target_.found, 3u);
  EXPECT_EQ(records_[2].dwSerialNumber, 3u);
  expect_guard_untouched();
}

TEST_F(Replies, ShortOversizedAndOddReplies) {
  // A version reply cut before its serial number: what is missing reads as zero bytes.
  Bytes cut = version_reply("99");
  cut.resize(27);
  feed(cut, "10.0.0.1");
  EXPECT_EQ(records_[0].dwSerialNumber, 0u);
  EXPECT_EQ(text(records_[0].szIdentity1), u"MEROVAN");
  EXPECT_EQ(text(records_[0].szMacAddress), u"");

  // Oversized, with digits running on, texts without terminators and code-page bytes.
  Bytes big = version_reply("");
  big.resize(4000, '7');
  std::fill(big.begin() + 28, big.begin() + 52, '9');  // 24 digits: wraps at 32 bits
  std::memcpy(big.data() + 16, "\xC4\xD6\xDC\xE9XXXXXX", 10);
  std::fill(big.begin() + 52, big.end(), 'Z');
  feed(big, "10.0.0.2");
  EXPECT_EQ(text(records_[1].szIdentity1), u"\u00C4\u00D6\u00DC\u00E9XXXXXX");
  EXPECT_EQ(text(records_[1].szIdentity2), u"ZZZZZZZZZZ");
  EXPECT_EQ(text(records_[1].szMacAddress), u"ZZZZZZZZZZZZZZZZZ");
  std::uint32_t wrapped = 0;
  for (int i = 0; i < 24; ++i) wrapped = wrapped * 10 + 9;
  EXPECT_EQ(records_[1].dwSerialNumber, wrapped);
  expect_guard_untouched();
}

TEST_F(Replies, ASmallRecordSizeWritesOnlyThatMuch) {
  target_.recordSize = target_.firstCbSize = records_[0].cbSize = 40;
  feed(version_reply("5"), "10.0.0.1");
  EXPECT_EQ(records_[0].cbSize, 40u);
  EXPECT_EQ(text(records_[0].szAddress), u"10.0.0.1");
  EXPECT_EQ(records_[0].dwSerialNumber, 0u) << "beyond the record size";
  EXPECT_EQ(target_.found, 1u);
}

}  // namespace
