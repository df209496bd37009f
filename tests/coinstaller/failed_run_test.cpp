// Runs of the auto-configuration that fail, each at another step: the network managers do not
// let go, the device never answers, the kernel refuses the address, IPv6 cannot be switched
// off. Whatever failed, the adapter ends with the link state and the addresses it had before.
// And the waits of a run end by their deadlines, however long one ARP series could take.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "device_link.h"
#include "log_capture.h"
#include "merovan/coinstaller/auto_configure.h"
#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/platform/netcfg.h"

namespace {

using namespace merovan::coinstaller;
using merovan::test::DeviceLink;
using merovan::test::read_file;
using merovan::test::write_file;

// NetworkManager and systemd-networkd played by scripts on PATH, which exit with a status of
// the test's choosing.
class FakeManagers {
 public:
  explicit FakeManagers(const merovan::test::TempDir& dir) : old_(std::getenv("PATH")) {
    bin_ = dir / "bin";
    tool("nmcli", 0);
    tool("networkctl", 0);
    ::setenv("PATH", (bin_ + ":" + old_).c_str(), 1);
  }
  ~FakeManagers() { ::setenv("PATH", old_.c_str(), 1); }
  void tool(const std::string& name, int status) {
    write_file(bin_ + "/" + name, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    ::chmod((bin_ + "/" + name).c_str(), 0755);
  }

 private:
  std::string old_, bin_;
};

// Descriptors a failure holds for the length of the run.
struct Held {
  std::vector<int> fds;
  ~Held() {
    for (int fd : fds) ::close(fd);
  }
};

struct Failure {
  const char* name;
  bool upBefore;
  std::vector<std::pair<std::string, int>> addressesBefore;
  // Sets the failure up; runs in the test's thread, outside the namespaces.
  std::function<void(DeviceLink&, FakeManagers&, Held&)> inject;
  DWORD result;  // 0: any failure
};

class FailedRun : public testing::TestWithParam<Failure> {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    link_ = std::make_unique<DeviceLink>();
    managers_ = std::make_unique<FakeManagers>(link_->settings().dir());
  }
  DWORD run() {
    DWORD result = 0;
    link_->host().run([&] { result = AutoConfigureNetworkAdapter(DeviceLink::kCode); });
    return result;
  }
  std::unique_ptr<DeviceLink> link_;
  std::unique_ptr<FakeManagers> managers_;
  Held held_;
};

TEST_P(FailedRun, TheAdapterEndsAsItWas) {
  const Failure& f = GetParam();
  for (const auto& [address, prefix] : f.addressesBefore) link_->host_address(address, prefix);
  if (!f.upBefore) link_->host_down();
  f.inject(*link_, *managers_, held_);
  const DeviceLink::LinkState before = link_->host_state();
  ASSERT_EQ(before.up, f.upBefore);

  merovan::test::LogCapture log;
  const DWORD result = run();
  if (f.result != 0)
    EXPECT_EQ(result, f.result);
  else
    EXPECT_NE(result, 0u);
  EXPECT_EQ(link_->host_state(), before) << log.dump();
  EXPECT_EQ(read_file(link_->ipv6_switch()), "0\n");
  const std::string runtime = merovan::platform::netcfg::settings().networkd_config_dir;
  EXPECT_TRUE(!std::filesystem::exists(runtime) || std::filesystem::is_empty(runtime))
      << "no runtime file of systemd-networkd is left behind";
}

std::string networkd_links() { return merovan::platform::netcfg::settings().networkd_state_dir; }

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedRun,
    testing::Values(Failure{"NetworkManagerDoesNotLetGo",
                            true,
                            {{"192.168.9.9", 24}},
                            [](DeviceLink&, FakeManagers& tools, Held&) {
                              std::filesystem::create_directories(
                                  merovan::platform::netcfg::settings().networkmanager_run_dir);
                              tools.tool("nmcli", 1);
                            },
                            kErrorGenFailure},
                    Failure{"NetworkdDoesNotReload",
                            true,
                            {{"192.168.9.9", 24}},
                            [](DeviceLink& link, FakeManagers& tools, Held&) {
                              unsigned index = 0;
                              link.host().run(
                                  [&] { index = ::if_nametoindex(link.host_end().c_str()); });
                              write_file(networkd_links() + "/" + std::to_string(index),
                                         "ADMIN_STATE=configured\n");
                              tools.tool("networkctl", 1);
                            },
                            kErrorGenFailure},
                    Failure{"DeviceSilentLinkDown",
                            false,
                            {{"192.168.9.9", 24}},
                            [](DeviceLink&, FakeManagers&, Held&) {},
                            kErrorGenFailure},
                    Failure{"DeviceSilentLinkUp",
                            true,
                            {{"192.168.9.9", 24}, {"10.0.0.1", 8}},
                            [](DeviceLink&, FakeManagers&, Held&) {},
                            kErrorGenFailure},
                    // The adapter is a VXLAN interface whose UDP port another socket holds: the
                    // address is set, then bringing the link up fails.
                    Failure{"LinkUpRefusedByTheKernel",
                            false,
                            {},
                            [](DeviceLink& link, FakeManagers&, Held& held) {
                              link.host().run([&] {
                                merovan::test::rename_link(link.host_end(), link.host_end() + "v");
                                merovan::test::add_vxlan(link.host_end(), 4789);
                                merovan::test::add_address(link.host_end(), "192.168.9.9", 24);
                                merovan::test::add_address(link.host_end(), "10.0.0.1", 8);
                                const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                                sockaddr_in any{};
                                any.sin_family = AF_INET;
                                any.sin_port = htons(4789);
                                EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any),
                                          0);
                                held.fds.push_back(fd);
                              });
                            },
                            kErrorGenFailure},
                    // An interface whose MTU is below IPv4's minimum has no IPv4 at all: the kernel
                    // refuses any address on it.
                    Failure{"AddressRefusedByTheKernel",
                            true,
                            {},
                            [](DeviceLink& link, FakeManagers&, Held&) {
                              link.host().run([&] {
                                merovan::test::link_down(link.host_end());
                                merovan::test::rename_link(link.host_end(), link.host_end() + "v");
                                merovan::test::add_ifb(link.host_end());
                                merovan::test::set_mtu(link.host_end(), 60);
                                merovan::test::link_up(link.host_end());
                              });
                            },
                            0}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// With the ARP settings of a real run (3 s per request, 0.5 s between requests) one ARP series
// alone takes over 38 s against a silent device. The waits (1 s here) still end by their
// deadlines: a run that finds nothing is over within a few waits, not minutes.
TEST(RunTime, EveryWaitEndsByItsDeadline) {
  SKIP_UNLESS_ROOT();
  DeviceLink link;
  link.host_address("10.35.69.6", 24);  // left from an earlier plug-in: the first check ARPs
  auto settings = coinstaller_settings();
  settings.arpTimeoutMs = 3000;
  settings.arpRetryPauseMs = 500;
  settings.answerWaitMs = 1000;
  set_coinstaller_settings(settings);
  const DeviceLink::LinkState before = link.host_state();

  DWORD result = 0;
  const auto start = std::chrono::steady_clock::now();
  link.host().run([&] { result = AutoConfigureNetworkAdapter(DeviceLink::kCode); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, kErrorGenFailure);
  EXPECT_LT(took, std::chrono::seconds(12))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(link.host_state(), before);
}

}  // namespace
