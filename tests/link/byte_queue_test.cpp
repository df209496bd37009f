/*
 * Checks a queue that stores bytes in a chain of blocks. QueueAppend adds one block per call,
 * QueueSize totals the blocks, OffsetByte walks a byte offset from the head or from a given byte
 * across block boundaries, and RemovePrefix takes bytes off the front, copying them out or
 * discarding them. The fixture fills the queue with the bytes 0, 1, 2 and so on, so a byte's value
 * equals its offset and every result can be checked by number. TearDown empties the queue with
 * RemovePrefix of its whole size.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "merovan/frame.h"

namespace {

using Bytes = std::vector<BYTE>;

// A queue filled with the bytes 0, 1, 2 ... in blocks of the given sizes.
class ByteQueue : public ::testing::Test {
 protected:
  // next carries over from block to block, so fill({3, 5}) gives the bytes 0 to 7; as a BYTE it
  // wraps after 255.
  void fill(std::initializer_list<DWORD> sizes) {
    BYTE next = 0;
    for (DWORD size : sizes) {
      Bytes block(size);
      std::iota(block.begin(), block.end(), next);
      next = static_cast<BYTE>(next + size);
      QueueAppend(&q, block.data(), size);
    }
  }
  std::vector<DWORD> block_sizes() const {
    std::vector<DWORD> sizes;
    // One entry per block in chain order, so tests can see how appends and removals split the
    // data.
    for (const QUEUEBLOCK* b = q.head; b != nullptr; b = b->next) sizes.push_back(b->count);
    return sizes;
  }
  // Emptying the queue through RemovePrefix with no output is how the fixture releases every
  // block.
  void TearDown() override { RemovePrefix(&q, nullptr, QueueSize(&q)); }

  // Zero-initialised, so each test starts with an empty queue and no head block.
  tagQUEUE q{};
};

// A null data pointer or a zero count adds no block and leaves the size unchanged.
TEST_F(ByteQueue, AppendKeepsOneBlockPerCallAndIgnoresEmptyData) {
  fill({3, 5});
  const BYTE byte = 7;
  QueueAppend(&q, nullptr, 4);
  QueueAppend(&q, &byte, 0);
  EXPECT_EQ(block_sizes(), (std::vector<DWORD>{3, 5}));
  EXPECT_EQ(QueueSize(&q), 8u);
}

TEST_F(ByteQueue, OffsetByteWalksAcrossBlocks) {
  fill({3, 5});
  BYTE* first = OffsetByte(&q, nullptr, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, queue_block_data(q.head));
  EXPECT_EQ(OffsetByte(&q, nullptr, 3), queue_block_data(q.head->next));
  // Since values equal offsets, each of the 8 offsets must land on the byte of the same value.
  for (DWORD k = 0; k < 8; ++k) {
    BYTE* p = OffsetByte(&q, nullptr, k);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, k);
  }
  // Offset 8 is one past the last byte, so there is no byte to return.
  EXPECT_EQ(OffsetByte(&q, nullptr, 8), nullptr);
  // From a given byte: from the last byte of the first block into the second.
  BYTE* third = OffsetByte(&q, nullptr, 2);
  // The walk starts at offset 2: one step gives offset 3, the first byte of the second block, and
  // five steps give offset 7; six steps run past the end.
  EXPECT_EQ(*OffsetByte(&q, third, 1), 3);
  EXPECT_EQ(*OffsetByte(&q, third, 5), 7);
  EXPECT_EQ(OffsetByte(&q, third, 6), nullptr);
  EXPECT_EQ(OffsetByte(&q, third, 0), third);
  // An address outside the queue ends the walk.
  BYTE outside = 0;
  // A start byte outside the queue gives null rather than a pointer.
  EXPECT_EQ(OffsetByte(&q, &outside, 1), nullptr);
}

TEST_F(ByteQueue, OffsetByteOnAnEmptyQueueIsNull) {
  EXPECT_EQ(OffsetByte(&q, nullptr, 0), nullptr);
  EXPECT_EQ(OffsetByte(&q, nullptr, 1), nullptr);
  EXPECT_EQ(QueueSize(&q), 0u);
}

TEST_F(ByteQueue, OffsetByteOverSingleByteBlocks) {
  // A TCP reader appends one byte per block.
  for (int i = 0; i < 1000; ++i) {
    const BYTE b = static_cast<BYTE>(i);
    QueueAppend(&q, &b, 1);
  }
  EXPECT_EQ(QueueSize(&q), 1000u);
  // 999 as a BYTE is 231, which is 999 minus 3 times 256.
  EXPECT_EQ(*OffsetByte(&q, nullptr, 999), static_cast<BYTE>(999));
  EXPECT_EQ(OffsetByte(&q, nullptr, 1000), nullptr);
}

TEST_F(ByteQueue, RemovePrefixCases) {
  struct Case {
    DWORD n;
    Bytes removed;
    std::vector<DWORD> left;
  };
  // Each case removes n bytes from blocks of 3 and 5: removing 2 or 4 leaves a block cut short (1
  // or 4 left), and 20 copies only the 8 that exist.
  const Case cases[] = {
      {0, {}, {3, 5}},
      {2, {0, 1}, {1, 5}},
      {3, {0, 1, 2}, {5}},
      {4, {0, 1, 2, 3}, {4}},
      {8, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
      {20, {0, 1, 2, 3, 4, 5, 6, 7}, {}},  // more than the queue holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    RemovePrefix(&q, nullptr, QueueSize(&q));
    fill({3, 5});
    // 0xEE fills the buffer so any byte written beyond the removed prefix shows up.
    Bytes out(32, 0xEE);
    RemovePrefix(&q, out.data(), c.n);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.removed.size())), c.removed);
    EXPECT_EQ(out[c.removed.size()], 0xEE);  // nothing copied beyond what was there
    EXPECT_EQ(block_sizes(), c.left);
    if (!c.left.empty()) {
      // The first byte left equals the number removed, because values equal offsets.
      EXPECT_EQ(*OffsetByte(&q, nullptr, 0), c.removed.size());
    }
  }
}

TEST_F(ByteQueue, RemovePrefixWithoutOutputDiscards) {
  fill({3, 5});
  RemovePrefix(&q, nullptr, 4);
  EXPECT_EQ(QueueSize(&q), 4u);
  EXPECT_EQ(*OffsetByte(&q, nullptr, 0), 4);
}

}  // namespace
