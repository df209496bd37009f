/*
 * Checks the frame library against worked byte images. limp_build fills a 12-byte header and the
 * payload, and returns the total size. limp_verify checks the two marker bytes first and the
 * checksum second. limp_len reads only the length field. The byte layouts the tests pin: markers
 * at 0 and 6, a big-endian length at 4–5 equal to payload size plus 4, a checksum at 7, and bytes
 * 2, 3 and 8–11 carried through from the caller's header.
 */
#include "merovan/frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Copies the first n bytes of a built frame into a vector, so a whole frame can be compared in one
// EXPECT_EQ.
Bytes frame_bytes(const void* frame, std::size_t n) {
  const auto* p = static_cast<const BYTE*>(frame);
  return Bytes(p, p + n);
}

// Value-initialised, so every header byte the test does not set starts at zero.
limp_hdr header(BYTE code, BYTE msgClass) {
  limp_hdr h{};
  h.byte2 = 2;
  h.byte3 = 0xFF;
  h.code = code;
  h.msgClass = msgClass;
  return h;
}

TEST(LimpBuild, WorkedExamplesOfTheResetAndVersionQuery) {
  std::array<BYTE, 16> buffer{};
  auto* frame = reinterpret_cast<limp_msg*>(buffer.data());

  const limp_hdr version = header(8, 0);
  // No payload gives a length field of 0 + 4 = 4 and a total of 4 + 8 = 12 bytes.
  EXPECT_EQ(limp_build(frame, &version, nullptr, 0), 12);
  EXPECT_EQ(frame_bytes(frame, 12),
            (Bytes{0x21, 0x00, 0x02, 0xFF, 0x00, 0x04, 0x7E, 0x5C, 0x08, 0x00, 0x00, 0x00}));
  EXPECT_EQ(limp_len(frame), 12u);
  EXPECT_EQ(limp_verify(frame), 0);

  const limp_hdr reset = header(5, 0);
  const BYTE payload = 0;
  // A one-byte payload raises the length field to 5 and the total to 13, which changes the
  // checksum byte too.
  EXPECT_EQ(limp_build(frame, &reset, &payload, 1), 13);
  EXPECT_EQ(frame_bytes(frame, 13),
            (Bytes{0x21, 0x00, 0x02, 0xFF, 0x00, 0x05, 0x7E, 0x5B, 0x05, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(limp_len(frame), 13u);
}

// Every header byte starts as 0xA5. Build must overwrite bytes 0, 1 and 4–7 and keep bytes 2, 3
// and 8–11.
TEST(LimpBuild, ForcesMarkersZeroByteLengthAndChecksumButKeepsTheOtherHeaderBytes) {
  limp_hdr garbage;
  std::memset(&garbage, 0xA5, sizeof garbage);
  std::array<BYTE, 12 + 3> buffer{};
  auto* frame = reinterpret_cast<limp_msg*>(buffer.data());
  const BYTE payload[3] = {1, 2, 3};
  ASSERT_EQ(limp_build(frame, &garbage, payload, 3), 15);
  EXPECT_EQ(frame_bytes(frame, 15), (Bytes{0x21, 0x00, 0xA5, 0xA5, 0x00, 0x07, 0x7E, 0x10, 0xA5,
                                           0xA5, 0xA5, 0xA5, 1, 2, 3}));
  EXPECT_EQ(limp_verify(frame), 0);
}

TEST(LimpBuild, RebuildsAFrameInPlaceWithoutCopying) {
  std::array<BYTE, 12 + 4> buffer = {0, 9, 2, 0xFF, 0xAA, 0xBB, 0, 0, 0x11, 0x22, 0x33, 0x44,
                                     'd', 'a', 't', 'a'};
  auto* frame = reinterpret_cast<limp_msg*>(buffer.data());
  // The header and payload pointers both point into the frame being written. The stale markers and
  // the 0xAABB length are replaced, while bytes 8–11 and the payload stay as they were.
  ASSERT_EQ(limp_build(frame, &frame->hdr, limp_payload(frame), 4), 16);
  EXPECT_EQ(frame_bytes(frame, 16), (Bytes{0x21, 0x00, 0x02, 0xFF, 0x00, 0x08, 0x7E, 0x58, 0x11,
                                           0x22, 0x33, 0x44, 'd', 'a', 't', 'a'}));
  // The user-defined value is read big-endian from header bytes 10–11: 0x33, 0x44 gives 0x3344.
  EXPECT_EQ(limp_user_defined(&frame->hdr), 0x3344);
}

// A null frame or a null header fails with -1 before any byte of the buffer is written.
TEST(LimpBuild, NullArgumentsWriteNothing) {
  std::array<BYTE, 12> buffer{};
  buffer.fill(0x5A);
  auto* frame = reinterpret_cast<limp_msg*>(buffer.data());
  const limp_hdr h = header(1, 1);
  EXPECT_EQ(limp_build(nullptr, &h, nullptr, 0), -1);
  EXPECT_EQ(limp_build(frame, nullptr, nullptr, 0), -1);
  for (BYTE b : buffer) EXPECT_EQ(b, 0x5A);
}

TEST(LimpBuild, LargestPayloadFillsTheLengthField) {
  std::vector<BYTE> buffer(kLimpMaxFrame);
  std::vector<BYTE> payload(kLimpMaxPayload, 0x33);
  auto* frame = reinterpret_cast<limp_msg*>(buffer.data());
  const limp_hdr h = header(1, 2);
  // 65543 = 0xFFFF + 8, so the payload fills the 16-bit length field exactly; buffer.back() shows
  // the last payload byte was written.
  ASSERT_EQ(limp_build(frame, &h, payload.data(), payload.size()), 65543);
  EXPECT_EQ(limp_length_field(&frame->hdr), 0xFFFF);
  EXPECT_EQ(limp_len(frame), 65543u);
  EXPECT_EQ(buffer.back(), 0x33);
}

// A marker error gives -1. A change in bytes 1–5 or 7 gives 1. Bytes 8–11 lie outside the checksum
// and still verify as 0.
TEST(LimpVerify, MarkersThenChecksum) {
  // The version query: a valid header. Each row changes one byte.
  const std::array<BYTE, 12> valid = {0x21, 0x00, 0x02, 0xFF, 0x00, 0x04,
                                      0x7E, 0x5C, 0x08, 0x00, 0x00, 0x00};
  struct Case {
    std::size_t index;
    BYTE value;
    int expected;
  };
  const Case cases[] = {
      {0, 0x22, -1}, {6, 0x7F, -1},                  // a wrong marker
      {1, 0x01, 1},  {2, 0x03, 1},  {3, 0xFE, 1},     // checksummed bytes
      {4, 0x01, 1},  {5, 0x05, 1},  {7, 0x5D, 1},     // including the checksum itself
      {8, 0x09, 0},  {9, 0x01, 0},  {10, 0xFF, 0}, {11, 0x01, 0},  // outside the checksum
  };
  for (const Case& c : cases) {
    auto bytes = valid;
    bytes[c.index] = c.value;
    EXPECT_EQ(limp_verify(reinterpret_cast<const limp_msg*>(bytes.data())), c.expected)
        << "byte " << c.index;
  }
  // A wrong marker is -1 whatever the checksum: fix the checksum after breaking the marker.
  auto bytes = valid;
  // Byte 7 is raised by one to offset the marker change, so only the marker check can reject this
  // frame.
  bytes[0] = 0x20;
  bytes[7] = 0x5D;
  EXPECT_EQ(limp_verify(reinterpret_cast<const limp_msg*>(bytes.data())), -1);
  EXPECT_EQ(limp_verify(nullptr), -1);
}

TEST(LimpLen, ReadsTheLengthFieldWithoutValidating) {
  const std::array<BYTE, 12> bytes = {0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0};
  // The length field is big-endian and limp_len adds 8 without checking markers or checksum.
  EXPECT_EQ(limp_len(reinterpret_cast<const limp_msg*>(bytes.data())), 0x1234u + 8);
}

}  // namespace
