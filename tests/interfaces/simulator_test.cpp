// Every transport against merovan-sim, run as a separate process: the version query and its
// reply with the simulator's fault switches, a close while a blocking receive waits, and the
// reopen of a closed record.
#include <gtest/gtest.h>

#include <thread>

#include "loopback_peer.h"
#include "merovan/interface.h"
#include "merovan/notify.h"
#include "owner_window.h"
#include "sim_process.h"

namespace {

using namespace interfaces_test;
using Bytes = std::vector<BYTE>;
using merovan::test::SimProcess;

// The version query: message class 0, code 8, no payload; sending it reports 12 bytes written.
const Bytes kQuery = make_frame(0, 8, {});
// Each version reply must arrive as exactly 12 + 51 = 63 bytes; 12 is also what a frame with no
// payload takes when sent.
constexpr std::size_t kVersionReplySize = 12 + 51;

enum class Transport { Udp, Tcp, Pty };

struct SimCase {
  int id;  // gives each case a loopback address of its own
  const char* name;
  std::vector<std::string> faults;
  bool report;        // the stray bytes AA BB come as a report before each reply
  // How many version replies the owner must see for the case; TwoFramesInOneRead expects 2.
  std::size_t replies;
};

// Every case runs once per transport, so these four cases make twelve Simulator tests; the ids
// also pick each device's address.
const SimCase kCases[] = {
    {1, "Plain", {}, false, 1},
    {2, "StrayBytesAndWrongChecksum", {"--stray", "AA BB", "--bad-checksum"}, true, 1},
    {3, "SplitFrames", {"--split", "5"}, false, 1},
    {4, "TwoFramesInOneRead", {"--double"}, false, 2},
};

// The simulator for one transport, and a record that reaches it.
struct Device {
  std::unique_ptr<SimProcess> sim;
  // The record the test opens, filled in by start_device for the chosen transport.
  tagMVINTF record;
};

// Options come by value, so the flags appended here leave the case's own fault list unchanged.
Device start_device(Transport transport, std::vector<std::string> options, int n) {
  // The offset of 20 keeps these addresses apart from loopback_address(1) to (4) used in the
  // socket tests, and each id gets its own address because every UDP simulator listens on port
  // 2729.
  const std::string address = loopback_address(20 + n);
  options.insert(options.end(), {"--udp-version-replies", "version"});
  Device d;
  switch (transport) {
    case Transport::Udp:
      options.insert(options.end(), {"--udp", "2729", "--address", address});
      d.sim = std::make_unique<SimProcess>(options);
      d.record = make_record(MVINTF_UDP, std::u16string(address.begin(), address.end()));
      break;
    case Transport::Tcp:
      // Port 0 lets the simulator pick a free port, which is read back through tcpPort().
      options.insert(options.end(), {"--tcp", "0"});
      d.sim = std::make_unique<SimProcess>(options);
      // The port goes into the record with its two bytes swapped, e.g. 0x1F40 becomes 0x401F.
      d.record = make_record(MVINTF_TCP, u"127.0.0.1",
                             static_cast<DWORD>(((d.sim->tcpPort() & 0xFF) << 8) | (d.sim->tcpPort() >> 8)));
      break;
    case Transport::Pty: {
      options.push_back("--pty");
      d.sim = std::make_unique<SimProcess>(options);
      // The pseudo-terminal's path serves as the serial record's address.
      const std::string& path = d.sim->ptyPath();
      d.record = make_record(MVINTF_SERIAL, std::u16string(path.begin(), path.end()));
      break;
    }
  }
  return d;
}

void expect_version_replies(const std::vector<Received>& got, const SimCase& c) {
  // i walks the received messages while reply counts the expected replies, so reports and replies
  // are checked in arrival order.
  std::size_t i = 0;
  for (std::size_t reply = 0; reply < c.replies; ++reply) {
    // The report is expected only ahead of the first reply.
    if (c.report && reply == 0) {
      ASSERT_LT(i, got.size());
      EXPECT_TRUE(got[i].report);
      EXPECT_EQ(got[i].bytes, (Bytes{0xAA, 0xBB}));
      ++i;
    }
    ASSERT_LT(i, got.size());
    EXPECT_FALSE(got[i].report);
    // The size is asserted first because the header fields below are read straight from these
    // bytes.
    ASSERT_EQ(got[i].bytes.size(), kVersionReplySize);
    const auto* frame = reinterpret_cast<const limp_msg*>(got[i].bytes.data());
    EXPECT_EQ(limp_verify(frame), 0);  // a wrong checksum arrives corrected
    EXPECT_EQ(frame->hdr.msgClass, 0);
    // Code 6 is the reply to the query's code 8.
    EXPECT_EQ(frame->hdr.code, 6);
    ++i;
  }
  // Any message beyond the expected reports and replies fails here.
  EXPECT_EQ(i, got.size());
}

class Simulator : public testing::TestWithParam<std::tuple<Transport, SimCase>> {};

TEST_P(Simulator, VersionQueryIsAnsweredWhateverTheFaults) {
  const auto& [transport, c] = GetParam();
  Device device = start_device(transport, c.faults, c.id);
  ASSERT_TRUE(device.sim->running());
  OwnerWindow owner;
  ASSERT_EQ(InterfaceOpen(owner.handle(), &device.record), 0u);
  ASSERT_EQ(InterfaceSendBlocking(&device.record, reinterpret_cast<const limp_msg*>(kQuery.data())), 12);
  // e.g. StrayBytesAndWrongChecksum expects 1 reply plus 1 report = 2 messages, and
  // TwoFramesInOneRead expects 2.
  const std::size_t expected = c.replies + (c.report ? 1 : 0);
  owner.wait_for(expected);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more may follow
  expect_version_replies(owner.received(), c);
  InterfaceClose(&device.record);
}

std::string transport_name(Transport t) {
  return t == Transport::Udp ? "Udp" : t == Transport::Tcp ? "Tcp" : "Pty";
}

INSTANTIATE_TEST_SUITE_P(
    Transports, Simulator,
    testing::Combine(testing::Values(Transport::Udp, Transport::Tcp, Transport::Pty), testing::ValuesIn(kCases)),
    [](const auto& info) {
      // Gives names such as UdpPlain or PtySplitFrames.
      return transport_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

class SimulatorLifecycle : public testing::TestWithParam<Transport> {};

TEST_P(SimulatorLifecycle, CloseEndsAWaitingReceiveAndTheRecordReopens) {
  // With --silent the simulator never answers, so no receive below has anything to return; id 10
  // gives the UDP device its own address.
  Device device = start_device(GetParam(), {"--silent"}, 10);
  ASSERT_TRUE(device.sim->running());
  OwnerWindow owner;
  tagMVINTF& intf = device.record;
  ASSERT_EQ(InterfaceOpen(owner.handle(), &intf), 0u);
  ASSERT_EQ(InterfaceSend(&intf, reinterpret_cast<const limp_msg*>(kQuery.data())), 12);
  // The receive must end with null once the record is closed under it, and that close must leave
  // isOpen at 0.
  EXPECT_EQ(receive_while_closing(intf), nullptr);
  EXPECT_EQ(intf.isOpen, 0u);

  // The closed record is reopened as it stands, without a new make_record.
  ASSERT_EQ(InterfaceOpen(owner.handle(), &intf), 0u);
  EXPECT_EQ(InterfaceSend(&intf, reinterpret_cast<const limp_msg*>(kQuery.data())), 12);
  EXPECT_EQ(InterfaceReceiveBlocking(&intf, 100), nullptr);  // the simulator is silent
  InterfaceClose(&intf);
}

INSTANTIATE_TEST_SUITE_P(Transports, SimulatorLifecycle,
                         testing::Values(Transport::Udp, Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transport_name(info.param); });

}  // namespace
