// The notification chain, the blocking receive and the frame assembler on an interface whose
// transport opens nothing, so that the test itself feeds the chain and the receive queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/log.h"
#include "merovan/notify.h"
#include "owner_window.h"

namespace {

using namespace interfaces_test;
using Bytes = std::vector<BYTE>;

constexpr DWORD kNoTransport = 7;  // opens nothing: chain, receive window and no reader

// Frames are handed over as malloc'd copies. Frames that reach a window are not freed by the
// tests, while the one no entry takes is freed by the test with std::free.
limp_msg* heap_frame(const Bytes& bytes) {
  auto* f = static_cast<limp_msg*>(std::malloc(bytes.size()));
  std::memcpy(f, bytes.data(), bytes.size());
  return f;
}

// Each test opens a fresh interface owned by owner_, the oldest chain entry, and closes it in
// TearDown. f1_ and f2_ are two distinct small frames.
class Chain : public testing::Test {
 protected:
  void SetUp() override {
    intf_ = make_record(kNoTransport, u"chain");
    ASSERT_EQ(InterfaceOpen(owner_.handle(), &intf_), 0u);
  }
  void TearDown() override { InterfaceClose(&intf_); }

  OwnerWindow owner_;
  tagMVINTF intf_;
  const Bytes f1_ = make_frame(1, 1, {0x11});
  const Bytes f2_ = make_frame(1, 2, {0x22, 0x23});
};

// With no redirect, each frame goes to the owner in posting order, tagged with the interface
// address. post_count still counts both because this owner does not count frames down.
TEST_F(Chain, OwnerAloneGetsEveryFramePostedAndCounted) {
  NotifyPassthrough(&intf_, nullptr, heap_frame(f1_));
  NotifyPassthrough(&intf_, nullptr, heap_frame(f2_));
  auto got = owner_.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, f1_);
  EXPECT_EQ(got[1].bytes, f2_);
  EXPECT_EQ(got[0].via, reinterpret_cast<std::uint64_t>(&intf_));
  EXPECT_EQ(post_count(intf_), 2);
}

TEST_F(Chain, AFrameIsCountedBeforeTheOwnerCanTakeIt) {
  // The owner counts each frame down as it takes it, as the connection layer's window does; it
  // must never find a frame that was not counted yet.
  owner_.count_down(intf_.postCount);
  // Many posts give the owner many chances to take a frame before it is counted. Afterwards
  // nothing may be uncounted, and the count must be back to 0.
  constexpr int kFrames = 50000;
  for (int i = 0; i < kFrames; ++i) NotifyPassthrough(&intf_, nullptr, heap_frame(f1_));
  EXPECT_EQ(owner_.wait_for(kFrames).size(), std::size_t{kFrames});
  EXPECT_EQ(owner_.uncounted(), 0);
  EXPECT_EQ(post_count(intf_), 0);
}

// A redirect puts the newer window above the owner, so it gets frames posted with a null source.
// Passing the newer window's handle as the source sends a frame to the entry below it, the owner.
TEST_F(Chain, NewerWindowTakesFramesAndPassesThemDown) {
  OwnerWindow above;
  ASSERT_EQ(NotifyRedirect(&intf_, above.handle()), reinterpret_cast<void*>(above.handle()));
  NotifyPassthrough(&intf_, nullptr, heap_frame(f1_));
  ASSERT_EQ(above.wait_for(1).size(), 1u);
  EXPECT_TRUE(owner_.received().empty());

  NotifyPassthrough(&intf_, reinterpret_cast<void*>(above.handle()), heap_frame(f2_));
  ASSERT_EQ(owner_.wait_for(1).size(), 1u);
  EXPECT_EQ(owner_.frames()[0], f2_);

  // The owner is the oldest entry: nothing lies below it.
  limp_msg* kept = heap_frame(f1_);
  NotifyPassthrough(&intf_, reinterpret_cast<void*>(owner_.handle()), kept);
  std::free(kept);
  EXPECT_EQ(DoNotify(&intf_, nullptr, reinterpret_cast<const limp_msg*>(f1_.data())), E_INVALIDARG);
  // Once the newer window is removed, null-source frames reach the owner again. The owner ends
  // with two frames and the newer window keeps its one.
  EndNotifyRedirect(&intf_, reinterpret_cast<void*>(above.handle()));
  NotifyPassthrough(&intf_, nullptr, heap_frame(f1_));
  EXPECT_EQ(owner_.wait_for(2).size(), 2u);
  EXPECT_EQ(above.received().size(), 1u);
}

// NotifyRedirect with handle 0 adds a non-window entry. That entry keeps the first frame, passes
// the second to the owner, logs the loss messages, and returns the kept frame from
// EndNotifyRedirect.
TEST_F(Chain, EventEntryKeepsItsFirstFrameAndPassesTheSecondDown) {
  // The test expects MEROVAN_DEBUG_OUTPUT to name the debug log file; it must be set before the
  // test runs.
  const auto log = std::string(std::getenv("MEROVAN_DEBUG_OUTPUT"));
  // Verbosity 5 lets the lost-frame messages reach the log. It is set to -1 once the two posts are
  // done.
  SetVerbosity(5);
  void* cookie = NotifyRedirect(&intf_, 0);
  ASSERT_NE(cookie, nullptr);
  NotifyPassthrough(&intf_, nullptr, heap_frame(f1_));
  NotifyPassthrough(&intf_, nullptr, heap_frame(f2_));
  SetVerbosity(-1);
  ASSERT_EQ(owner_.wait_for(1).size(), 1u);
  EXPECT_EQ(owner_.frames()[0], f2_);
  EXPECT_EQ(take(EndNotifyRedirect(&intf_, cookie)), f1_);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const auto lost = text.str().find("Could not set notify msg, it was already set\n");
  ASSERT_NE(lost, std::string::npos);
  EXPECT_NE(text.str().find("ALERT YOU JUST LOST A MESSAGE", lost), std::string::npos);

  // A cookie that names no entry changes nothing.
  EXPECT_EQ(EndNotifyRedirect(&intf_, cookie), nullptr);
  NotifyPassthrough(&intf_, nullptr, heap_frame(f1_));
  EXPECT_EQ(owner_.wait_for(2).size(), 2u);
}

// With a 0 timeout the receive returns null at once, well under a second. The feeder waits until
// the receive is blocked before posting, so the frame goes to the receive and the owner gets
// nothing.
TEST_F(Chain, BlockingReceiveTakesTheNextFrameTimesOutOrEndsWithTheInterface) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(InterfaceReceiveBlocking(&intf_, 0), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  std::thread feeder([&] {
    ASSERT_TRUE(eventually([&] { return receive_waits(intf_); }));
    NotifyPassthrough(&intf_, nullptr, heap_frame(f1_));
  });
  EXPECT_EQ(take(InterfaceReceiveBlocking(&intf_, 10000)), f1_);
  feeder.join();
  EXPECT_TRUE(owner_.received().empty());

  // A receive still waiting while the interface closes returns null, and isOpen reads 0
  // afterwards.
  EXPECT_EQ(receive_while_closing(intf_), nullptr);
  EXPECT_EQ(intf_.isOpen, 0u);
}

// Reads the whole log file named by MEROVAN_DEBUG_OUTPUT into a string.
std::string debug_log() {
  std::ifstream in(std::getenv("MEROVAN_DEBUG_OUTPUT"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each expected line is searched with a leading ": " so it matches only after the log's line
// prefix. Handles print as 16 uppercase hex digits, a frame as its first two bytes (21 0c), and a
// null frame as null. Open and the blocking receive each also log a NotifyRedirect.
TEST(EntryLines, EveryInterfaceOperationLogsItsEntryWithItsArguments) {
  OwnerWindow owner;
  tagMVINTF intf = make_record(kNoTransport, u"entry-lines");
  const Bytes frame = make_frame(0x21, 0x0C, {1});
  const auto* f = reinterpret_cast<const limp_msg*>(frame.data());
  SetVerbosity(3);
  ASSERT_EQ(InterfaceOpen(owner.handle(), &intf), 0u);
  InterfaceSendRaw(&intf, frame.data(), 13);
  InterfaceSend(&intf, f);
  InterfaceSendBlocking(&intf, f);
  InterfaceSendBlocking(&intf, nullptr);
  EXPECT_EQ(InterfaceReceiveBlocking(&intf, 0), nullptr);
  InterfaceClose(&intf);
  SetVerbosity(-1);
  char owner_text[17];
  std::snprintf(owner_text, sizeof owner_text, "%016llX", static_cast<unsigned long long>(owner.handle()));
  char recv_text[17];
  std::snprintf(recv_text, sizeof recv_text, "%016llX", static_cast<unsigned long long>(intf.recvWindow));
  const std::string log = debug_log();
  for (const std::string& line :
       {"InterfaceOpen(" + std::string(owner_text) + ", entry-lines)\n",
        "NotifyRedirect(entry-lines, " + std::string(owner_text) + ")\n",
        std::string("InterfaceSendRaw(entry-lines, 13)\n"), std::string("InterfaceSend(entry-lines, {21 0c})\n"),
        std::string("InterfaceSendBlocking(entry-lines, {21 0c})\n"),
        std::string("InterfaceSendBlocking(entry-lines, null)\n"),
        std::string("InterfaceReceiveBlocking(entry-lines, 0)\n"),
        "NotifyRedirect(entry-lines, " + std::string(recv_text) + ")\n",
        std::string("InterfaceClose(entry-lines)\n")})
    EXPECT_NE(log.find(": " + line), std::string::npos) << line;
}

// SetProcessBytesCallback returns the previous callback. An interface never opened has none, and
// an open one starts with assemble_frames. After clearing it, setting it again returns null.
TEST_F(Chain, ProcessBytesCallbackIsReplacedAtomically) {
  tagMVINTF never = make_record(kNoTransport, u"never");
  EXPECT_EQ(SetProcessBytesCallback(&never, merovan::link::assemble_frames), nullptr);
  EXPECT_EQ(SetProcessBytesCallback(&intf_, nullptr), &merovan::link::assemble_frames);
  EXPECT_EQ(SetProcessBytesCallback(&intf_, merovan::link::assemble_frames), nullptr);
  EXPECT_EQ(WaitInterfaceQueueEmpty(&intf_, 0), 1);
}

// The assembler on the record's own queue: each case is the reads as they arrive and what the
// owner window must receive, in order (report: the skipped bytes; frame: the frame).
struct AssemblerCase {
  const char* name;
  std::vector<Bytes> reads;
  std::vector<Received> expected;
};

const Bytes kFrame = make_frame(0, 6, {1, 2, 3, 4});
const Bytes kSmall = make_frame(0x20, 9, {});

Bytes with_bad_checksum(Bytes frame) {
  // Flips bits in byte 7. The WrongChecksumIsCorrected case expects the owner to get the original
  // kFrame anyway.
  frame[7] ^= 0x5A;
  return frame;
}

// A header with both markers but a length of 2: not a frame.
const Bytes kShortHeader = {0x21, 0, 2, 0xFF, 0, 2, 0x7E, 0x61, 8, 0, 0, 0};

std::vector<AssemblerCase> assembler_cases() {
  // Splits kFrame after 7 bytes. The split case then feeds the rest minus its last byte, so
  // nothing may be delivered until the final one-byte read.
  const Bytes first_half(kFrame.begin(), kFrame.begin() + 7);
  const Bytes second_half(kFrame.begin() + 7, kFrame.end());
  return {
      {"StrayBytesAreReportedBeforeTheFrame", {join({{0xAA, 0x21}, kFrame})},
       {{true, {0xAA, 0x21}}, {false, kFrame}}},
      {"WrongChecksumIsCorrected", {with_bad_checksum(kFrame)}, {{false, kFrame}}},
      {"TwoFramesInOneRead", {join({kFrame, kSmall})}, {{false, kFrame}, {false, kSmall}}},
      {"SplitFrameWaitsForItsLastByte", {first_half, Bytes(second_half.begin(), second_half.end() - 1),
                                         Bytes(second_half.end() - 1, second_half.end())},
       {{false, kFrame}}},
      {"HeaderWithLengthBelowFourIsSkipped", {join({kShortHeader, kSmall})},
       {{true, kShortHeader}, {false, kSmall}}},
      {"StrayBytesWithoutAFrameAreNotReportedYet", {join({kSmall, {1, 2, 3}})}, {{false, kSmall}}},
  };
}

class Assembler : public testing::TestWithParam<AssemblerCase> {};

// Each read is appended to rxQueue and the assembler is run on it. After the expected messages
// arrive, a 50 ms wait checks that nothing more follows. Each report must arrive with via 2.
TEST_P(Assembler, DeliversWhatTheReadsHold) {
  OwnerWindow owner;
  tagMVINTF intf = make_record(kNoTransport, u"assembler");
  ASSERT_EQ(InterfaceOpen(owner.handle(), &intf), 0u);
  const auto& c = GetParam();
  for (const Bytes& read : c.reads) {
    QueueAppend(&intf.rxQueue, read.data(), static_cast<DWORD>(read.size()));
    merovan::link::assemble_frames(&intf);
  }
  auto got = owner.wait_for(c.expected.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more may follow
  got = owner.received();
  ASSERT_EQ(got.size(), c.expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].report, c.expected[i].report) << i;
    EXPECT_EQ(got[i].bytes, c.expected[i].bytes) << i;
    if (got[i].report) {
      EXPECT_EQ(got[i].via, 2u);
    }
  }
  // Drains both queues, which may still hold unreported bytes such as the trailing 1 2 3, before
  // closing.
  RemovePrefix(&intf.rxQueue, nullptr, QueueSize(&intf.rxQueue));
  RemovePrefix(&intf.discardQueue, nullptr, QueueSize(&intf.discardQueue));
  InterfaceClose(&intf);
}

INSTANTIATE_TEST_SUITE_P(Cases, Assembler, testing::ValuesIn(assembler_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
