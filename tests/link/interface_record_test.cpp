/*
 * Checks the memory layout of the interface record and of the serial settings block inside it. The
 * checks cover zero-filled defaults, the TCP port helper, the UTF-16 address offset, member
 * offsets pinned by static_assert, and the bit each flag occupies within the 32-bit word at offset
 * 8.
 */
#include "merovan/interface_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// An all-zero record must read as empty: null callbacks, no queued bytes and a zero-length
// settings block.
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
  // A zero port field makes mvintf_tcp_port fall back to 2729.
  EXPECT_EQ(mvintf_tcp_port(&record), 2729);
  // The port is read from the first two bytes, big-endian: 0x13, 0x88 gives 0x1388 = 5000.
  const BYTE port5000[4] = {0x13, 0x88, 0, 0};  // network order in memory
  std::memcpy(&record.port, port5000, sizeof port5000);
  EXPECT_EQ(mvintf_tcp_port(&record), 5000);
}

TEST(InterfaceRecord, AddressIsAtByte152OfTheSharedPrefix) {
  tagMVINTF record{};
  record.address[0] = u'C';
  record.address[1] = u'O';
  const auto* bytes = reinterpret_cast<const BYTE*>(&record);
  // Each char16_t takes two bytes, so the second unit starts at 154. The ASCII letter lands in the
  // first byte of each unit.
  EXPECT_EQ(bytes[152], 'C');
  EXPECT_EQ(bytes[154], 'O');
  // The whole address array must end inside the shared prefix of the record.
  EXPECT_LT(offsetof(tagMVINTF, address) + sizeof record.address, kMvIntfSharedSize);
}

}  // namespace

namespace {

using merovan::platform::SerialSettings;

// The serial line settings block: the members its header does not pin, and the flag bits.
static_assert(offsetof(SerialSettings, xonLim) == 14);
static_assert(offsetof(SerialSettings, xoffLim) == 16);
static_assert(offsetof(SerialSettings, xonChar) == 21);
static_assert(offsetof(SerialSettings, xoffChar) == 22);
static_assert(offsetof(SerialSettings, errorChar) == 23);
static_assert(offsetof(SerialSettings, eofChar) == 24);
static_assert(offsetof(SerialSettings, evtChar) == 25);

std::uint32_t flag_word(const SerialSettings& settings) {
  std::uint32_t word;
  // The flag bitfields occupy the 32-bit word at offset 8. memcpy reads it as a plain integer, so
  // the test sees the bits the compiler laid out.
  std::memcpy(&word, reinterpret_cast<const BYTE*>(&settings) + 8, sizeof word);
  return word;
}

// Each row sets one bitfield on a zeroed block and expects exactly that bit pattern. fRtsControl =
// 2 lands at bits 12–13, as 2 << 12.
TEST(SerialSettingsBlock, FlagBitsStandWhereTheSystemKeepsThem) {
  struct Case {
    void (*set)(SerialSettings&);
    std::uint32_t word;
  };
  const Case cases[] = {
      {[](SerialSettings& s) { s.fBinary = 1; }, 1u << 0},
      {[](SerialSettings& s) { s.fParity = 1; }, 1u << 1},
      {[](SerialSettings& s) { s.fOutxCtsFlow = 1; }, 1u << 2},
      {[](SerialSettings& s) { s.fOutxDsrFlow = 1; }, 1u << 3},
      {[](SerialSettings& s) { s.fDtrControl = 1; }, 1u << 4},
      {[](SerialSettings& s) { s.fOutX = 1; }, 1u << 8},
      {[](SerialSettings& s) { s.fInX = 1; }, 1u << 9},
      {[](SerialSettings& s) { s.fRtsControl = 2; }, 2u << 12},
  };
  for (const Case& c : cases) {
    SerialSettings settings{};
    c.set(settings);
    EXPECT_EQ(flag_word(settings), c.word);
  }
}

}  // namespace
