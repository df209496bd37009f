// The network devices of the list file, probed in a network namespace made by the test (so that
// no name lookup and no probe leaves it): merovan-sim answers at 127.0.0.1, a peer at
// 127.0.0.3 answers from another port, and the other lines are skipped as the file says.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fake_sysfs.h"
#include "log_capture.h"
#include "merovan/coinstaller/coinstaller_settings.h"
#include "merovan/coinstaller/connected_devices.h"
#include "net_namespace.h"
#include "sim_process.h"
#include "test_settings.h"

namespace {

using namespace merovan::coinstaller;

// Answers one datagram on 127.0.0.3:2729 from another port of that address.
class WrongPortPeer {
 public:
  WrongPortPeer() {
    listen_ = bound(2729);
    reply_ = bound(0);
    thread_ = std::thread([this] {
      pollfd wait{listen_, POLLIN, 0};
      while (!stop_ && ::poll(&wait, 1, 20) == 0) {
      }
      if (stop_) return;
      char buffer[64];
      sockaddr_in from{};
      socklen_t size = sizeof from;
      if (::recvfrom(listen_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size) >
          0)
        ::sendto(reply_, "answer", 6, 0, reinterpret_cast<sockaddr*>(&from), size);
    });
  }
  ~WrongPortPeer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
    ::close(reply_);
  }

 private:
  static int bound(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(0x7F000003);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    return fd;
  }
  int listen_ = -1, reply_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ListedDevices : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    space_ = std::make_unique<merovan::test::NetNamespace>();
    space_->run([&] {
      sim_ = std::make_unique<merovan::test::SimProcess>(
          std::vector<std::string>{"--udp", "2729", "--address", "127.0.0.1"});
    });
  }
  std::vector<MerovanDeviceCode> enumerate(const std::string& list) {
    merovan::test::write_file(coinstaller_settings().listFile, list);
    std::vector<MerovanDeviceCode> codes(8);
    DWORD count = 8;
    space_->run([&] {
      WrongPortPeer peer;
      EXPECT_EQ(GetConnectedMerovans(codes.data(), &count), 0u);
    });
    codes.resize(count);
    return codes;
  }

  merovan::test::FakeSysfs tree_;
  merovan::test::TestSettings settings_{tree_.root()};
  std::unique_ptr<merovan::test::NetNamespace> space_;
  std::unique_ptr<merovan::test::SimProcess> sim_;
};

TEST_F(ListedDevices, OnlyWhatAnswersFromTheDevicePortCounts) {
  merovan::test::LogCapture log;
  static constexpr char kList[] =
      "# devices of the test link\n"
      "127.0.0.1\n"             // 2: answers
      "no-such-host.invalid\n"  // 3: does not resolve
      "127.0.0.3\n"             // 4: answers from another port
      "127.0.0.1:99999\n"       // 5: no valid port
      "\x01\xFF\x00junk\n"      // 6: bytes that are no name
      "127.0.0.4:2729\n";       // 7: nobody there
  EXPECT_EQ(enumerate(std::string(kList, sizeof kList - 1)),
            std::vector<MerovanDeviceCode>{0xDB000002});
  EXPECT_EQ(log.count("Address converted: 127.0.0.1 -> 127.0.0.1:2729"), 1u) << log.dump();
  EXPECT_EQ(log.count("Address converted: 127.0.0.3 -> 127.0.0.3:2729"), 1u);
  EXPECT_EQ(log.count("Address converted: 127.0.0.4:2729 -> 127.0.0.4:2729"), 1u);
}

TEST_F(ListedDevices, HostNamesAndLinePiecesCount) {
  // The 70-digit line is two pieces (lines 2 and 3), so the host name is line 5; it resolves to
  // 127.0.0.1, where the simulator answers, while line 4's address is silent.
  const std::string list = "# c\n" + std::string(70, '1') + "\n127.0.0.4\nlocalhost  \n";
  EXPECT_EQ(enumerate(list), std::vector<MerovanDeviceCode>{0xDB000005});
  // A later line with the same endpoint takes its place.
  EXPECT_EQ(enumerate("127.0.0.1\nlocalhost\n127.0.0.1\n"),
            std::vector<MerovanDeviceCode>{0xDB000003});
}

}  // namespace
