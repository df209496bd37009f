// Connections against merovan-sim, run as a separate process, on UDP, TCP and its
// pseudo-terminal: the exchange of frames, the received-frame list, the errors, a reset the
// device answers and one it does not, wrapped interfaces, and closes while frames are in
// flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "connection_fixture.h"
#include "loopback_peer.h"
#include "merovan/errors.h"
#include "merovan/interface.h"
#include "merovan/link/connection_internal.h"
#include "merovan/log.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/window.h"
#include "owner_window.h"

namespace {

using namespace connections_test;
using interfaces_test::eventually;
using interfaces_test::make_frame;
using interfaces_test::post_count;
namespace pf = merovan::platform;

const Bytes kQuery = make_frame(0, 8, {});

bool is_version_reply(const Bytes& frame, WORD counter) {
  if (frame.size() < kLimpHeaderSize) return false;
  const auto* f = as_frame(frame);
  return f->hdr.msgClass == 0 && f->hdr.code == 6 && limp_user_defined(&f->hdr) == counter;
}

DWORD expected_transport(Transport t) {
  return t == Transport::Udp ? MVINTF_UDP : t == Transport::Tcp ? MVINTF_TCP : MVINTF_SERIAL;
}

class Exchange : public testing::TestWithParam<Transport> {};

TEST_P(Exchange, FramesComeBackInArrivalOrderAndCarryTheSendCounter) {
  Device device = start_device(GetParam(), 1);
  ASSERT_TRUE(device.sim->running());
  Connection c;
  ASSERT_EQ(OpenMerovanConnection(device.address.c_str(), device.protocol, &c.conn), S_OK);
  EXPECT_EQ(c.conn->transport, expected_transport(GetParam()));
  EXPECT_EQ(c.conn->cbSize, kMvIntfSize);
  EXPECT_EQ(std::u16string(c.conn->address), device.address);
  EXPECT_EQ(GetLastMVWError(c.conn), 0u);

  // Two sends carry the counter values 0 and 1 (the simulator answers with the same
  // User_Defined); the caller's frame stays as it was.
  const Bytes query = kQuery;
  ASSERT_EQ(SendToMerovan(c.conn, as_frame(query)), S_OK);
  ASSERT_EQ(SendToMerovan(c.conn, as_frame(query)), S_OK);
  EXPECT_EQ(query, kQuery);
  ASSERT_TRUE(eventually([&] { return listed(c.conn) == 2; }));

  // Listed frames come at once, oldest first, even with timeout 0; then there is none.
  limp_msg* frame = nullptr;
  EXPECT_EQ(ReceiveFromMerovan(c.conn, 0, &frame), S_OK);
  EXPECT_TRUE(is_version_reply(take(frame), 0));
  EXPECT_EQ(ReceiveFromMerovan(c.conn, 0, &frame), S_OK);
  EXPECT_TRUE(is_version_reply(take(frame), 1));
  limp_msg stale{};
  frame = &stale;
  EXPECT_EQ(ReceiveFromMerovan(c.conn, 0, &frame), S_FALSE);
  EXPECT_EQ(frame, nullptr);

  // A receive that waits gets the reply that comes meanwhile.
  ASSERT_EQ(SendToMerovan(c.conn, as_frame(query)), S_OK);
  EXPECT_EQ(ReceiveFromMerovan(c.conn, 10000, &frame), S_OK);
  EXPECT_TRUE(is_version_reply(take(frame), 2));
  EXPECT_EQ(GetLastMVWError(c.conn), 0u);
  EXPECT_EQ(post_count(*c.conn), 0);

  // Frames nobody received are released with the connection.
  ASSERT_EQ(SendToMerovan(c.conn, as_frame(query)), S_OK);
  ASSERT_TRUE(eventually([&] { return listed(c.conn) == 1; }));
  EXPECT_EQ(CloseMerovanConnection(c.conn), S_OK);
  c.conn = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Transports, Exchange,
                         testing::Values(Transport::Udp, Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transport_name(info.param); });

TEST(Connections, FailedOpensReleaseTheirRecordAndSayWhy) {
  struct Case {
    std::u16string address;
    const char16_t* protocol;
    DWORD last_error;
  };
  const std::string nobody = interfaces_test::loopback_address(9, kAddressGroup);
  const Case cases[] = {
      // A name that starts with a letter is a serial line: nobody has it, nobody lends it.
      {u"merovan-test-no-such-line", u"tcp", MVWERR_MEROVAN_NOT_FOUND},
      {u"COM3", nullptr, MVWERR_MEROVAN_NOT_FOUND},
      // Nothing listens on port 2729 there.
      {std::u16string(nobody.begin(), nobody.end()), u"Tcp", MVWERR_NO_RESPONSE},
  };
  for (const Case& c : cases) {
    tagMVINTF* conn = nullptr;
    EXPECT_EQ(OpenMerovanConnection(c.address.c_str(), c.protocol, &conn), E_FAIL);
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(GetLastMVWError(), c.last_error);
  }
  tagMVINTF* conn = nullptr;
  EXPECT_EQ(OpenMerovanConnection(nullptr, nullptr, &conn), E_INVALIDARG);
  EXPECT_EQ(OpenMerovanConnection(u"127.0.0.1", nullptr, nullptr), E_INVALIDARG);
}

TEST(Connections, ReceiveAndSendReportTheirErrors) {
  limp_msg* frame = nullptr;
  EXPECT_EQ(ReceiveFromMerovan(nullptr, 0, &frame), E_INVALIDARG);
  EXPECT_EQ(GetLastMVWError(), MVWERR_INVALID_CONNECTION);
  EXPECT_EQ(SendToMerovan(nullptr, as_frame(kQuery)), E_INVALIDARG);

  tagMVINTF closed{};
  closed.cbSize = kMvIntfSize;
  EXPECT_EQ(ReceiveFromMerovan(&closed, 0, &frame), E_FAIL);
  EXPECT_EQ(GetLastMVWError(&closed), MVWERR_NOT_OPEN);

  // An address of 40 characters is kept cut to 31. It starts with a digit, so it is a UDP
  // connection, but no datagram can go to it.
  const std::u16string long_address = u"1234567890123456789012345678901234567890";
  Connection c;
  ASSERT_EQ(OpenMerovanConnection(long_address.c_str(), u"udp", &c.conn), S_OK);
  EXPECT_EQ(c.conn->transport, MVINTF_UDP);
  EXPECT_EQ(std::u16string(c.conn->address), long_address.substr(0, 31));
  EXPECT_EQ(SendToMerovan(c.conn, as_frame(kQuery)), E_FAIL);
  EXPECT_EQ(GetLastMVWError(c.conn), MVWERR_SEND_FAILED);
  EXPECT_EQ(ReceiveFromMerovan(c.conn, 0, &frame), S_FALSE);
  EXPECT_EQ(GetLastMVWError(c.conn), 0u);
}

TEST(Connections, TheEntryOfEveryOperationIsLogged) {
  Device device = start_device(Transport::Udp, 2);
  SetVerbosity(3);
  tagMVINTF* conn = nullptr;
  ASSERT_EQ(OpenMerovanConnection(device.address.c_str(), nullptr, &conn), S_OK);
  SendToMerovan(conn, as_frame(kQuery));
  limp_msg* frame = nullptr;
  ReceiveFromMerovan(conn, 5000, &frame);
  take(frame);
  CloseMerovanConnection(conn);
  SetVerbosity(-1);
  const std::string address(device.address.begin(), device.address.end());
  const std::string log = debug_log();
  for (const std::string& line :
       {"OpenMerovanConnection(" + address + ", (null))\n", "SendToMerovan(" + address + ", {00 08})\n",
        "ReceiveFromMerovan(" + address + ", 5000)\n", "InternalCloseMerovanConnection(" + address + ")\n"})
    EXPECT_NE(log.find(": " + line), std::string::npos) << line;
}

// A window of the receiving thread that counts the messages it handles.
std::atomic<int> g_handled{0};
LRESULT counting_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == pf::WM_USER + 7) ++g_handled;
  return pf::def_window_proc(window, message, wParam, lParam);
}

TEST(Connections, AWaitingReceiveServesTheCallersWindows) {
  Device device = start_device(Transport::Udp, 3, {"--silent"});
  Connection c;
  ASSERT_EQ(OpenMerovanConnection(device.address.c_str(), nullptr, &c.conn), S_OK);
  ASSERT_TRUE(pf::register_window_class("ConnectionsTestCounter", counting_proc));
  const HWND window = pf::create_window("ConnectionsTestCounter", pf::WindowKind::MessageOnly);
  std::thread poster([window] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      pf::post_message(window, pf::WM_USER + 7, 0, 0);
    }
  });
  limp_msg* frame = nullptr;
  EXPECT_EQ(ReceiveFromMerovan(c.conn, 1000, &frame), S_FALSE);
  poster.join();
  EXPECT_EQ(g_handled.load(), 3);
  pf::destroy_window(window);
}

// A window of the receiving thread that closes the connection it is given.
std::atomic<tagMVINTF*> g_to_close{nullptr};
std::atomic<HRESULT> g_close_result{E_FAIL};
LRESULT closing_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == pf::WM_USER + 8) g_close_result = CloseMerovanConnection(g_to_close.exchange(nullptr));
  return pf::def_window_proc(window, message, wParam, lParam);
}

TEST(Connections, ACloseFromAWindowThatTheReceiveServesEndsTheReceive) {
  Device device = start_device(Transport::Udp, 8, {"--silent"});
  tagMVINTF* conn = nullptr;
  ASSERT_EQ(OpenMerovanConnection(device.address.c_str(), nullptr, &conn), S_OK);
  ASSERT_TRUE(pf::register_window_class("ConnectionsTestCloser", closing_proc));
  const HWND window = pf::create_window("ConnectionsTestCloser", pf::WindowKind::MessageOnly);
  g_to_close = conn;
  std::thread poster([window] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pf::post_message(window, pf::WM_USER + 8, 0, 0);
  });
  limp_msg* frame = nullptr;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveFromMerovan(conn, 10000, &frame), E_ABORT);  // the record goes on its way out
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(g_close_result.load(), S_OK);
  poster.join();
  pf::destroy_window(window);
}

// Reset: the device restarts (it ignores frames for a while, and drops TCP clients) and then
// answers the version query again, or stays silent. The pauses are shortened to 5 %.
struct ResetCase {
  Transport transport;
  bool answers;
  bool streams = false;  // the device sends frames of its own every 50 ms
};

class Reset : public testing::TestWithParam<ResetCase> {
 protected:
  void SetUp() override { merovan::link::set_reset_pause_percent(5); }
  void TearDown() override { merovan::link::set_reset_pause_percent(100); }
};

TEST_P(Reset, ReopensAndChecksThatTheDeviceAnswers) {
  const ResetCase& rc = GetParam();
  std::vector<std::string> options{"--reset-downtime", rc.answers ? "150" : "60000"};
  if (rc.streams)
    options.insert(options.end(), {"--emit", "210002FF00047E5C20310000", "--emit-every", "50"});
  Device device = start_device(rc.transport, 4, options);
  Connection c;
  ASSERT_EQ(OpenMerovanConnection(device.address.c_str(), device.protocol, &c.conn), S_OK);
  tagMVINTF* const record = c.conn;
  SetVerbosity(5);
  const HRESULT hr = ResetMerovan(c.conn);
  SetVerbosity(-1);
  EXPECT_EQ(c.conn, record);  // the same record, reopened
  EXPECT_EQ(c.conn->isOpen, 1u);
  EXPECT_EQ(c.conn->transport, expected_transport(rc.transport));
  if (rc.answers) {
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(GetLastMVWError(c.conn), 0u);
    // The reopened connection works as before.
    ASSERT_EQ(SendToMerovan(c.conn, as_frame(kQuery)), S_OK);
    limp_msg* frame = nullptr;
    EXPECT_EQ(ReceiveFromMerovan(c.conn, 10000, &frame), S_OK);
    EXPECT_FALSE(take(frame).empty());
  } else {
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(GetLastMVWError(c.conn), MVWERR_RESET_FAILED);
    EXPECT_NE(debug_log().find("Not response to version queries during reset\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reset,
    testing::Values(ResetCase{Transport::Udp, true}, ResetCase{Transport::Tcp, true},
                    ResetCase{Transport::Pty, true}, ResetCase{Transport::Udp, false},
                    ResetCase{Transport::Tcp, false}, ResetCase{Transport::Pty, false},
                    ResetCase{Transport::Udp, true, true}),
    [](const auto& info) {
      return transport_name(info.param.transport) + (info.param.answers ? "Answered" : "NotAnswered") +
             (info.param.streams ? "WhileTheDeviceStreams" : "");
    });

TEST(Connections, ResetOverTcpWaitsForTheDeviceToRestart) {
  // The real pauses: 1000 ms after the reset command, 8000 + 4000 ms of restart over TCP and
  // 1200 ms after the reopen pass before the first version query arrives.
  const std::string address = interfaces_test::loopback_address(5, kAddressGroup);
  interfaces_test::TcpPeer device(address, 2729);
  ASSERT_TRUE(device.ok());
  Connection c;
  const std::u16string wide(address.begin(), address.end());
  ASSERT_EQ(OpenMerovanConnection(wide.c_str(), u"TCP", &c.conn), S_OK);
  ASSERT_TRUE(device.accept());
  std::thread resetter([&] { EXPECT_EQ(ResetMerovan(c.conn), S_OK); });
  const auto start = std::chrono::steady_clock::now();
  const Bytes reset = device.receive(13);
  EXPECT_EQ(reset, (Bytes{0x21, 0, 2, 0xFF, 0, 5, 0x7E, 0x5B, 5, 0, 0, 0, 0}));
  device.close_connection();
  ASSERT_TRUE(device.accept(20000));
  Bytes query = device.receive(12, 20000);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1000 + 8000 + 4000 + 1200));
  ASSERT_EQ(query.size(), 12u);
  EXPECT_EQ(Bytes(query.begin(), query.begin() + 10), Bytes(kQuery.begin(), kQuery.begin() + 10));
  // Each of the three queries is answered.
  for (int i = 0; i < 3; ++i) {
    device.send(make_frame(0, 6, {}));
    if (i < 2) query = device.receive(12, 5000);
  }
  resetter.join();
}

TEST(Connections, AWrappedInterfaceIsTappedAndSentThrough) {
  Device device = start_device(Transport::Udp, 6);
  interfaces_test::OwnerWindow owner;
  tagMVINTF wrapped{};
  wrapped.cbSize = kMvIntfSize;
  wrapped.transport = MVINTF_UDP;
  std::copy(device.address.begin(), device.address.end(), wrapped.address);
  ASSERT_EQ(InterfaceOpen(owner.handle(), &wrapped), 0u);

  tagMVINTF* conn = nullptr;
  ASSERT_EQ(WrapMerovanConnection(&wrapped, &conn), S_OK);
  EXPECT_EQ(conn->transport, MVINTF_PROXY);
  EXPECT_EQ(conn->wrappedOwner, owner.handle());
  ASSERT_TRUE(eventually([&] { return interfaces_test::receive_waits(wrapped); }));  // the tap
  ASSERT_EQ(SendToMerovan(conn, as_frame(kQuery)), S_OK);
  limp_msg* frame = nullptr;
  ASSERT_EQ(ReceiveFromMerovan(conn, 10000, &frame), S_OK);
  EXPECT_TRUE(is_version_reply(take(frame), 0));
  EXPECT_TRUE(owner.received().empty());  // the connection took the frame

  EXPECT_EQ(UnwrapMerovanConnection(conn, nullptr), S_OK);
  EXPECT_EQ(conn->isOpen, 0u);
  EXPECT_EQ(wrapped.isOpen, 1u);
  EXPECT_EQ(CloseMerovanConnection(conn), S_OK);  // what the connection still held
  // The wrapped interface works on its own again.
  ASSERT_EQ(InterfaceSend(&wrapped, as_frame(kQuery)), 12);
  EXPECT_EQ(owner.wait_for(1).size(), 1u);
  InterfaceClose(&wrapped);
}

// Closing while frames stream in: frames listed, frames whose notifications still wait in the
// dispatch thread's queue (it is held up behind the list's lock) and, on the serial line, in
// the queue of the connection's own window when the close destroys it. Under AddressSanitizer
// this shows that nothing touches the released record and no frame leaks.
class CloseInFlight : public testing::TestWithParam<Transport> {};

TEST_P(CloseInFlight, ReleasesEveryFrameAndTouchesNothingAfterwards) {
  const Bytes burst = make_frame(0x21, 0x30, Bytes(40, 0x11));
  std::string hex;
  for (BYTE b : burst) hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
  Device device = start_device(GetParam(), 7, {"--emit", hex, "--emit", hex, "--emit-every", "1"});
  for (int round = 0; round < 4; ++round) {
    tagMVINTF* conn = nullptr;
    ASSERT_EQ(OpenMerovanConnection(device.address.c_str(), device.protocol, &conn), S_OK);
    ASSERT_EQ(SendToMerovan(conn, as_frame(kQuery)), S_OK);  // the simulator learns of a UDP peer
    limp_msg* frame = nullptr;
    ASSERT_EQ(ReceiveFromMerovan(conn, 10000, &frame), S_OK);
    take(frame);
    ASSERT_TRUE(eventually([&] { return listed(conn) >= 3; }));
    // The dispatch thread waits for the list behind this thread; notifications pile up.
    ASSERT_EQ(pf::wait_one(conn->msgListLock, pf::INFINITE), pf::WAIT_OBJECT_0);
    ASSERT_TRUE(eventually([&] { return post_count(*conn) >= 3; }));
    EXPECT_EQ(CloseMerovanConnection(conn), S_OK);  // the lock is recursive
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, CloseInFlight,
                         testing::Values(Transport::Udp, Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return transport_name(info.param); });

}  // namespace
