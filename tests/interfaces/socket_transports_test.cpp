// UDP and TCP interfaces against loopback peers that play the device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "loopback_peer.h"
#include "merovan/errors.h"
#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/platform/socket.h"
#include "merovan/platform/sync.h"
#include "owner_window.h"

namespace {

using namespace interfaces_test;
using Bytes = std::vector<BYTE>;
namespace pf = merovan::platform;

// The version query, class 0 code 8 with no payload, 12 bytes on the wire.
const Bytes kQuery = make_frame(0, 8, {});
// A code 6 reply with a 4-byte payload, the frame the peer plays back in most cases.
const Bytes kReply = make_frame(0, 6, {'v', '1', '.', '2'});
// A payload-free frame of another class, used to tell frames apart.
const Bytes kSmall = make_frame(0x20, 9, {});

Bytes with_bad_checksum(Bytes frame) {
  // Flips bits of byte 7, the header checksum; the owner must still receive the frame equal to the
  // original.
  frame[7] ^= 0x5A;
  return frame;
}

// Widens byte by byte, which is enough for the ASCII addresses used here.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

const limp_msg* as_frame(const Bytes& bytes) { return reinterpret_cast<const limp_msg*>(bytes.data()); }

// What the owner must see from the stream cases below, in order.
std::vector<Received> expected_stream() {
  // The stray bytes come first as one report; then the reply after them, the reply split in two,
  // the reply and small frame from one send, and the reply with the broken checksum, delivered as
  // kReply.
  return {{true, {0xEE, 0x21, 0x00}}, {false, kReply}, {false, kReply}, {false, kReply},
          {false, kSmall},             {false, kReply}};
}

void expect_received(OwnerWindow& owner, const std::vector<Received>& expected, const tagMVINTF* via) {
  // Waits for exactly the expected count, then compares one by one; the streamed index names the
  // failing entry.
  auto got = owner.wait_for(expected.size());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].report, expected[i].report) << i;
    EXPECT_EQ(got[i].bytes, expected[i].bytes) << i;
    if (!got[i].report) {
      // Frames are reported through the reader's working copy, not the caller's record, so via is
      // compared with that copy's address; reports are not checked for it.
      EXPECT_EQ(got[i].via, reinterpret_cast<std::uint64_t>(via)) << i;
    }
  }
}

TEST(UdpInterface, ExchangesFramesResynchronisesAndReopens) {
  UdpPeer device(loopback_address(1));
  ASSERT_TRUE(device.ok());
  OwnerWindow owner;
  tagMVINTF intf = make_record(MVINTF_UDP, wide(loopback_address(1)));
  ASSERT_EQ(InterfaceOpen(owner.handle(), &intf), 0u);
  EXPECT_EQ(InterfaceOpen(owner.handle(), &intf), 0u);  // already open: nothing changes

  EXPECT_EQ(InterfaceSend(&intf, as_frame(kQuery)), 12);
  // The first send counts as one.
  EXPECT_EQ(intf.sendCounter, 1);
  EXPECT_EQ(device.receive(), kQuery);
  // Stray bytes before a frame, a frame split over two datagrams, two frames in one, a wrong
  // header checksum.
  device.send(join({{0xEE, 0x21, 0x00}, kReply}));
  // The cut at 5 falls inside the 12-byte header, so the reader must hold the first part until the
  // rest arrives.
  device.send(Bytes(kReply.begin(), kReply.begin() + 5));
  device.send(Bytes(kReply.begin() + 5, kReply.end()));
  device.send(join({kReply, kSmall}));
  device.send(with_bad_checksum(kReply));
  expect_received(owner, expected_stream(), merovan::link::reader_working_copy(&intf));
  EXPECT_EQ(WaitInterfaceQueueEmpty(&intf, 0), 1);  // the bytes sit in the reader's copy

  EXPECT_EQ(InterfaceSendBlocking(&intf, as_frame(kQuery)), 12);
  EXPECT_EQ(device.receive(), kQuery);
  InterfaceClose(&intf);
  EXPECT_EQ(intf.isOpen, 0u);
  InterfaceClose(&intf);  // closing a closed interface does nothing

  // The same record opens again and works as before.
  ASSERT_EQ(InterfaceOpen(owner.handle(), &intf), 0u);
  // The raw send takes a byte count, here the 12 bytes of the query.
  EXPECT_EQ(InterfaceSendRaw(&intf, kQuery.data(), 12), 12);
  EXPECT_EQ(device.receive(), kQuery);
  device.send(kSmall);
  // The owner's list keeps growing across the reopen: the 6 earlier messages plus this frame make
  // 7.
  EXPECT_EQ(owner.wait_for(7).back().bytes, kSmall);
  InterfaceClose(&intf);
}

TEST(UdpInterface, ADatagramLongerThanAReadIsSkippedWholeAndNeverJoined) {
  UdpPeer device(loopback_address(4));
  ASSERT_TRUE(device.ok());
  OwnerWindow owner;
  tagMVINTF intf = make_record(MVINTF_UDP, wide(loopback_address(4)));
  ASSERT_EQ(InterfaceOpen(owner.handle(), &intf), 0u);
  ASSERT_EQ(InterfaceSend(&intf, as_frame(kQuery)), 12);
  ASSERT_EQ(device.receive(), kQuery);
  // One frame of 5000 bytes in one datagram, then a small frame.
  const Bytes long_frame = make_frame(3, 4, Bytes(4988, 0x5A));
  device.send(long_frame);
  device.send(kSmall);
  // The oversized datagram arrives as one report of all 5000 bytes, and the small frame after it
  // as its own frame, not joined to that tail.
  expect_received(owner, {{true, long_frame}, {false, kSmall}},
                  merovan::link::reader_working_copy(&intf));
  InterfaceClose(&intf);
}

TEST(UdpInterface, ClosesWhileFramesAreInFlight) {
  UdpPeer device(loopback_address(2));
  OwnerWindow owner;
  // Five rounds, each with a fresh record, against one peer and one owner.
  for (int round = 0; round < 5; ++round) {
    tagMVINTF intf = make_record(MVINTF_UDP, wide(loopback_address(2)));
    ASSERT_EQ(InterfaceOpen(owner.handle(), &intf), 0u);
    ASSERT_EQ(InterfaceSend(&intf, as_frame(kQuery)), 12);
    ASSERT_EQ(device.receive(), kQuery);
    std::atomic<bool> stop{false};
    // The flood sends two frames and a stray byte per datagram until stopped, so data keeps
    // arriving during the close.
    std::thread flood([&] {
      while (!stop.load()) device.send(join({kReply, kSmall, {0x01}}));
    });
    // An unbounded wait that only the close can end; whatever it returns is freed.
    std::thread receiver([&] { std::free(InterfaceReceiveBlocking(&intf, 0xFFFFFFFF)); });
    // The owner's count accumulates over rounds, so round r waits for more than 4(r+1) messages,
    // proving this round's reader delivers.
    ASSERT_TRUE(eventually([&] { return owner.received().size() > 4u * (round + 1); }));
    // The close comes before both joins: the receiver finishes only because of it, and the flood
    // stops only after the close has run with frames in flight.
    InterfaceClose(&intf);
    receiver.join();
    stop.store(true);
    flood.join();
  }
}

TEST(UdpInterface, NotificationsHandledAfterCloseFindTheWorkingCopy) {
  UdpPeer device(loopback_address(3));
  OwnerWindow owner;
  owner.touch_records();
  tagMVINTF intf = make_record(MVINTF_UDP, wide(loopback_address(3)));
  for (int round = 1; round <= 2; ++round) {  // the second round reuses the record
    ASSERT_EQ(InterfaceOpen(owner.handle(), &intf), 0u);
    ASSERT_EQ(InterfaceSend(&intf, as_frame(kQuery)), 12);
    ASSERT_EQ(device.receive(), kQuery);
    // While held, the owner leaves the posted notifications queued and unhandled.
    owner.hold();
    device.send(join({kReply, kSmall, kReply}));
    // One notification per frame: reply, small, reply.
    ASSERT_TRUE(eventually([&] { return post_count(intf) == 3; }));
    InterfaceClose(&intf);
    // The queued notifications name the reader's working copy; the owner reads it and passes
    // the frames through its (closed) chain.
    owner.release();
    // Counts accumulate over rounds: 3 after the first, 6 after the second.
    EXPECT_EQ(owner.wait_for(3u * round).size(), 3u * round);
  }
}

TEST(TcpInterface, ExchangesFramesOverTheStream) {
  TcpPeer device("127.0.0.1");
  ASSERT_TRUE(device.ok());
  OwnerWindow owner;
  tagMVINTF intf = make_record(MVINTF_TCP, u"127.0.0.1", device.record_port());
  ASSERT_EQ(InterfaceOpen(owner.handle(), &intf), 0u);
  // The peer can accept only after the open has connected to it.
  ASSERT_TRUE(device.accept());

  EXPECT_EQ(InterfaceSendBlocking(&intf, as_frame(kQuery)), 12);
  EXPECT_EQ(device.receive(12), kQuery);
  device.send(join({{0xEE, 0x21, 0x00}, kReply}));
  device.send(Bytes(kReply.begin(), kReply.begin() + 5));
  // The pause makes it likely the two halves reach the reader in separate reads, so the split path
  // runs over the stream too.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  device.send(Bytes(kReply.begin() + 5, kReply.end()));
  device.send(join({kReply, kSmall}));
  device.send(with_bad_checksum(kReply));
  expect_received(owner, expected_stream(), merovan::link::reader_working_copy(&intf));

  // The largest frame arrives whole.
  Bytes payload(kLimpMaxPayload);
  // A varying pattern, so any lost or reordered byte changes the frame.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 7);
  const Bytes big = make_frame(3, 4, payload);
  device.send(big);
  // The 6 earlier messages plus this frame make 7.
  EXPECT_EQ(owner.wait_for(7).back().bytes, big);

  // The peer goes away: the reader ends instead of spinning; the interface stays open.
  device.close_connection();
  // Waits up to 10000 ms for the reader thread's handle to signal that the thread ended.
  EXPECT_EQ(pf::wait_one(intf.readerThread, 10000), pf::WAIT_OBJECT_0);
  EXPECT_EQ(intf.isOpen, 1u);
  InterfaceClose(&intf);
}

TEST(TcpInterface, PortComesFromThePortMemberOrDefaults) {
  // Port 0 stands for 2729; a port written after the address is not used.
  TcpPeer device(loopback_address(3), 2729);
  ASSERT_TRUE(device.ok());
  // Both addresses must reach the peer on 2729, showing that ":5000" is not taken as the port.
  for (const std::string suffix : {"", ":5000"}) {
    tagMVINTF intf = make_record(MVINTF_TCP, wide(loopback_address(3) + suffix), 0);
    // Open accepts a null owner handle here.
    ASSERT_EQ(InterfaceOpen(0, &intf), 0u) << suffix;
    EXPECT_TRUE(device.accept());
    device.close_connection();
    InterfaceClose(&intf);
  }
}

TEST(TcpInterface, OpenFailuresGiveTheirResultsAndLastErrors) {
  tagMVINTF unsized = make_record(MVINTF_TCP, u"127.0.0.1");
  // With cbSize 0 the open is refused with 160 and the record stays closed.
  unsized.cbSize = 0;
  EXPECT_EQ(InterfaceOpen(0, &unsized), 160u);
  EXPECT_EQ(unsized.isOpen, 0u);

  tagMVINTF named = make_record(MVINTF_TCP, u"device.local");
  // A host name is refused as an address with 487, and no callbacks are set: postCount and
  // processBytes stay null.
  EXPECT_EQ(InterfaceOpen(0, &named), 487u);
  EXPECT_EQ(GetLastMVWError(), MVWERR_INVALID_ADDRESS);
  EXPECT_EQ(named.postCount, nullptr);
  EXPECT_EQ(named.processBytes, nullptr);

  std::uint16_t closed_port;
  {
    TcpPeer gone("127.0.0.1");
    closed_port = gone.port();
  }
  // Same byte swap as elsewhere: port 0x1234 is written as 0x3412.
  tagMVINTF refused = make_record(MVINTF_TCP, u"127.0.0.1", static_cast<DWORD>((closed_port >> 8) | ((closed_port & 0xFF) << 8)));
  // The socket error comes back as the result, while the last error holds the library's own code.
  EXPECT_EQ(InterfaceOpen(0, &refused), pf::WSAECONNREFUSED);
  EXPECT_EQ(GetLastMVWError(), MVWERR_NO_RESPONSE);
  EXPECT_EQ(refused.isOpen, 0u);
  // The refused open leaves its send lock in the record, and the record never opened, so the test
  // closes that handle itself.
  pf::close_handle(refused.sendLock);
}

TEST(TcpInterface, BlockingSendReportsMissingInterfaceOrFrame) {
  // With no record the code goes to the shared slot, read by the no-argument call.
  EXPECT_EQ(InterfaceSendBlocking(nullptr, as_frame(kQuery)), -1);
  EXPECT_EQ(GetLastMVWError(), MVWERR_INVALID_CONNECTION);

  TcpPeer device("127.0.0.1");
  tagMVINTF intf = make_record(MVINTF_TCP, u"127.0.0.1", device.record_port());
  ASSERT_EQ(InterfaceOpen(0, &intf), 0u);
  // With a record the failure is stored under that record and read back through it.
  EXPECT_EQ(InterfaceSendBlocking(&intf, nullptr), -1);
  EXPECT_EQ(GetLastMVWError(&intf), MVWERR_CONNECT_TIMEOUT);
  InterfaceClose(&intf);
  // After the close the send fails too, and the record's entry still reads MVWERR_CONNECT_TIMEOUT.
  EXPECT_EQ(InterfaceSendBlocking(&intf, as_frame(kQuery)), -1);
  EXPECT_EQ(GetLastMVWError(&intf), MVWERR_CONNECT_TIMEOUT);
}

}  // namespace
