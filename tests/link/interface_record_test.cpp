#include "merovan/interface_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(InterfaceRecord, ZeroFilledRecordHoldsNothing) {
  tagMVINTF record;
  std::memset(&record, 0, sizeof record);
  EXPECT_EQ(record.cbSize, 0u);
  EXPECT_EQ(record.isOpen, 0u);
  EXPECT_EQ(record.postCount, nullptr);
  EXPECT_EQ(record.processBytes, nullptr);
  EXPECT_EQ(record.ownerWindow, 0u);
  EXPECT_EQ(QueueSize(&record.rxQueue), 0u);
  EXPECT_EQ(record.lineSettings.length, 0u);
}

TEST(InterfaceRecord, TcpPortInNetworkOrderWithDefault) {
  tagMVINTF record{};
  record.transport = MVINTF_TCP;
  EXPECT_EQ(mvintf_tcp_port(&record), 2729);
  const BYTE port5000[4] = {0x13, 0x88, 0, 0};  // network order in memory
  std::memcpy(&record.port, port5000, sizeof port5000);
  EXPECT_EQ(mvintf_tcp_port(&record), 5000);
}

TEST(InterfaceRecord, AddressIsAtByte152OfTheSharedPrefix) {
  tagMVINTF record{};
  record.address[0] = u'C';
  record.address[1] = u'O';
  const auto* bytes = reinterpret_cast<const BYTE*>(&record);
  EXPECT_EQ(bytes[152], 'C');
  EXPECT_EQ(bytes[154], 'O');
  EXPECT_LT(offsetof(tagMVINTF, address) + sizeof record.address, kMvIntfSharedSize);
}

}  // namespace
