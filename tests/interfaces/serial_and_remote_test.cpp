// Serial interfaces on pseudo-terminals (the test plays the device on the master side), and the
// failure paths of borrowing a line from another process.
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "merovan/errors.h"
#include "merovan/interface.h"
#include "merovan/link/interface_internal.h"
#include "merovan/platform/sync.h"
#include "merovan/platform/system_errors.h"
#include "merovan/settings.h"
#include "owner_window.h"

namespace {

using namespace interfaces_test;
using Bytes = std::vector<BYTE>;
namespace pf = merovan::platform;

// kQuery has class 0, code 8 and no payload; kReply has class 0, code 6 and the payload "v2".
const Bytes kQuery = make_frame(0, 8, {});
const Bytes kReply = make_frame(0, 6, {'v', '2'});

class SerialInterface : public testing::Test {
 protected:
  void SetUp() override {
    // The interface opens the slave by its path, while the test reads and writes the master as the
    // device.
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    const std::string path = ::ttyname(slave_);
    intf_ = make_record(MVINTF_SERIAL, std::u16string(path.begin(), path.end()));
  }
  void TearDown() override {
    // The interface is closed before the descriptors so that its reader stops on the line it
    // opened.
    InterfaceClose(&intf_);
    ::close(slave_);
    ::close(master_);
  }

  // Collects up to count bytes and stops after 5 s of silence or at end of input.
  Bytes device_reads(std::size_t count) {
    Bytes got;
    BYTE buffer[4096];
    pollfd p{master_, POLLIN, 0};
    while (got.size() < count && ::poll(&p, 1, 5000) == 1) {
      auto n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  void device_writes(const Bytes& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int master_ = -1;
  int slave_ = -1;
  tagMVINTF intf_;
  OwnerWindow owner_;
};

TEST_F(SerialInterface, OpensWithDefaultLineSettingsAndExchangesFrames) {
  ASSERT_EQ(InterfaceOpen(owner_.handle(), &intf_), 0u);
  const auto& s = intf_.lineSettings;
  EXPECT_EQ(s.baudRate, 38400u);
  EXPECT_EQ(s.byteSize, 8);
  EXPECT_EQ(s.parity, pf::kNoParity);
  EXPECT_EQ(s.stopBits, pf::kOneStopBit);
  EXPECT_EQ(s.fOutxCtsFlow, 1u);
  EXPECT_EQ(s.fRtsControl, pf::kRtsControlHandshake);
  EXPECT_EQ(s.fBinary, 1u);
  EXPECT_EQ(s.fParity, 1u);
  EXPECT_EQ(s.fDtrControl, pf::kDtrControlEnable);
  // The sum is 0 only when all three flags are 0.
  EXPECT_EQ(s.fOutX + s.fInX + s.fOutxDsrFlow, 0u);

  EXPECT_EQ(InterfaceSend(&intf_, reinterpret_cast<const limp_msg*>(kQuery.data())), 12);
  EXPECT_EQ(device_reads(12), kQuery);
  EXPECT_EQ(InterfaceSendBlocking(&intf_, reinterpret_cast<const limp_msg*>(kQuery.data())), 12);
  EXPECT_EQ(intf_.sendCounter, 2);
  EXPECT_EQ(device_reads(12), kQuery);

  // Two 0x7E bytes before the frame, then the frame split after 9 bytes with a 20 ms pause: the
  // owner gets a report of the two bytes first, then the whole reply as one frame.
  device_writes(join({{0x7E, 0x7E}, Bytes(kReply.begin(), kReply.begin() + 9)}));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  device_writes(Bytes(kReply.begin() + 9, kReply.end()));
  auto got = owner_.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].report);
  EXPECT_EQ(got[0].bytes, (Bytes{0x7E, 0x7E}));
  EXPECT_EQ(got[1].bytes, kReply);
}

TEST_F(SerialInterface, SavedLineSettingsAreUsedAndCloseEndsAWaitingReceive) {
  intf_.lineSettings.baudRate = 115200;
  intf_.lineSettings.fOutxCtsFlow = 0;
  intf_.lineSettings.fRtsControl = pf::kRtsControlEnable;
  intf_.lineSettings.parity = pf::kNoParity;  // a pseudo-terminal keeps 8 bits, no parity
  intf_.lineSettings.byteSize = 8;
  ASSERT_EQ(SaveInterfaceSettings(&intf_), S_OK);
  // Clearing the settings makes any values seen after the open come from the store.
  intf_.lineSettings = {};

  ASSERT_EQ(InterfaceOpen(owner_.handle(), &intf_), 0u);
  EXPECT_EQ(intf_.lineSettings.baudRate, 115200u);
  EXPECT_EQ(intf_.lineSettings.fOutxCtsFlow, 0u);
  EXPECT_EQ(intf_.lineSettings.fRtsControl, pf::kRtsControlEnable);
  EXPECT_EQ(intf_.lineSettings.parity, pf::kNoParity);
  EXPECT_EQ(intf_.lineSettings.byteSize, 8);

  // Closing ends the receive that is waiting without a time-out, and the receive returns null.
  EXPECT_EQ(receive_while_closing(intf_), nullptr);

  // The line is free again: the record reopens it.
  ASSERT_EQ(InterfaceOpen(owner_.handle(), &intf_), 0u);
  std::thread device([&] {
    // The device writes only once the receive is registered, so the reply goes to the blocked
    // receive and not to the owner window.
    ASSERT_TRUE(eventually([&] { return receive_waits(intf_); }));
    device_writes(kReply);
  });
  // take copies the frame and frees the block the receive returned.
  EXPECT_EQ(take(InterfaceReceiveBlocking(&intf_, 10000)), kReply);
  device.join();
}

TEST_F(SerialInterface, HungUpLineEndsTheReaderAndLeavesTheInterfaceOpen) {
  ASSERT_EQ(InterfaceOpen(owner_.handle(), &intf_), 0u);
  ::close(master_);  // the device end goes away
  master_ = -1;
  // The reader thread ends within 10 s, yet the record still counts as open.
  EXPECT_EQ(pf::wait_one(intf_.readerThread, 10000), pf::WAIT_OBJECT_0);
  EXPECT_EQ(intf_.isOpen, 1u);
}

TEST(SerialDevicePath, NamesLieInDevUnlessAbsolute) {
  // A bare name is looked up under /dev; an absolute path is kept as it is.
  EXPECT_EQ(merovan::link::serial_device_path("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(merovan::link::serial_device_path("/dev/pts/3"), "/dev/pts/3");
}

TEST(RemoteInterface, MissingLineWithNobodyToLendItFails) {
  tagMVINTF serial = make_record(MVINTF_SERIAL, u"merovan-test-no-such-line");
  // Without a line and without an owner window, the open fails as not found, and the record keeps
  // its transport, link 0 and closed state.
  EXPECT_EQ(InterfaceOpen(0, &serial), pf::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastMVWError(), MVWERR_MEROVAN_NOT_FOUND);
  EXPECT_EQ(serial.transport, MVINTF_SERIAL);
  EXPECT_EQ(serial.link, 0u);
  EXPECT_EQ(serial.isOpen, 0u);
  // The failed open has still created sendLock, so the test closes it.
  pf::close_handle(serial.sendLock);

  tagMVINTF remote = make_record(MVINTF_REMOTE, u"ttyS9");
  // A remote record for a line that no process lends fails with the code shown and stays closed;
  // its sendLock is closed as well.
  EXPECT_EQ(InterfaceOpen(0, &remote), 1168u);
  EXPECT_EQ(remote.isOpen, 0u);
  pf::close_handle(remote.sendLock);
}

}  // namespace
