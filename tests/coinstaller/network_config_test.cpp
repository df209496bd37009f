// The co-installer configuring the host's adapter of a device, end to end in network
// namespaces made by the test: the address by the serial number's rule, the fallback to the
// address the device reports, a device that already answers, the configuration lock held by
// another program, and a device whose hardware address is not the family's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "device_link.h"
#include "log_capture.h"
#include "merovan/coinstaller.h"
#include "merovan/coinstaller/adapter_config.h"
#include "merovan/coinstaller/auto_configure.h"
#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/discovery_internal.h"
#include "merovan/coinstaller/interface_address.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/platform/netcfg.h"

extern char** environ;

namespace {

using namespace merovan::coinstaller;
using merovan::test::DeviceLink;
using merovan::test::LogCapture;

std::string answering_address(DeviceLink& link) {
  std::string text;
  DWORD result = 0xFFFFFFFF;
  link.host().run(
      [&] { result = GetMerovanInterfaceAddress(DeviceLink::kCode, NETWORK, &text, 64); });
  return result == 0 ? text : "error " + std::to_string(result);
}

bool lock_used() {
  return std::filesystem::exists(merovan::platform::netcfg::settings().lock_path);
}

class Configuration : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    link_ = std::make_unique<DeviceLink>();
  }
  std::unique_ptr<DeviceLink> link_;
};

TEST_F(Configuration, TheSerialNumberGivesTheHostItsAddress) {
  link_->device_address("10.35.69.1", 24);
  LogCapture log;
  EXPECT_EQ(link_->install(DeviceLink::kNetworkFunction, 0), ERROR_DI_POSTPROCESSING_REQUIRED);
  EXPECT_TRUE(link_->host_addresses().empty()) << "the first pass configures nothing";
  EXPECT_EQ(link_->install(DeviceLink::kNetworkFunction, 1), 0u);

  EXPECT_EQ(link_->host_addresses(), std::vector<std::string>{"10.35.69.6/24"});
  bool up = false;
  link_->host().run([&] { up = merovan::test::is_up(link_->host_end()); });
  EXPECT_TRUE(up) << "restarted";
  EXPECT_EQ(merovan::test::read_file(link_->ipv6_switch()), "1\n") << "IPv6 unbound";
  EXPECT_EQ(answering_address(*link_), "10.35.69.1");
  EXPECT_TRUE(log.contains("Auto-configuring network adapter-FOUND NORMAL(10.35.69.6)"))
      << log.dump();
  EXPECT_TRUE(log.contains(std::string("ConfigureNetworkAdapter(") + DeviceLink::kNetworkFunction +
                           ", 10.35.69.6, 255.255.255.0)"));
  EXPECT_TRUE(log.contains("ConfigureTcpIpRegKey(10.35.69.6, 255.255.255.0)"));
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Auto-configuring network adapter-ticks(", 0) == 0;
  }));
  EXPECT_FALSE(log.contains("Auto-configuring network adapter-FAILED 10 sec loop"));
  EXPECT_EQ(merovan::test::read_file(merovan::platform::netcfg::settings().lock_path), "")
      << "the lock is free again";
}

TEST_F(Configuration, ADeviceThatAlreadyAnswersIsLeftAlone) {
  link_->host_address("10.35.69.6", 24);
  link_->device_address("10.35.69.1", 24);
  LogCapture log;
  // The serial function being installed also leads to its device's network adapter.
  EXPECT_EQ(link_->install(DeviceLink::kSerialFunction, 1), 0u);
  EXPECT_EQ(log.count("Auto-configuring network adapter"), 1u) << log.dump();
  EXPECT_FALSE(log.contains("Auto-configuring network adapter-FOUND NORMAL(10.35.69.6)"));
  EXPECT_FALSE(lock_used());
  EXPECT_EQ(merovan::test::read_file(link_->ipv6_switch()), "0\n");
  EXPECT_EQ(link_->host_addresses(), std::vector<std::string>{"10.35.69.6/24"});
}

// A device that does not answer at the rule's address is configured from what it reports.
struct Reported {
  std::string address;
  int prefix;
  std::string mask;
  std::string host;    // what the host adapter becomes
  std::string logged;  // the host address as the log prints it
};

class Fallback : public Configuration, public testing::WithParamInterface<Reported> {};

TEST_P(Fallback, TheAddressTheDeviceReportsDecides) {
  const Reported& r = GetParam();
  // The device also holds an address on the rule's subnet (not the rule's .1), so that the
  // host's first broadcasts reach it; it answers from its own address.
  link_->device_address(r.address, r.prefix);
  link_->device_address("10.35.69.77", 24);
  link_->start_simulator(r.address, 74565, {"--mask", r.mask});
  LogCapture log;
  EXPECT_EQ(link_->install(DeviceLink::kNetworkFunction, 1), 0u);
  EXPECT_EQ(link_->host_addresses(), std::vector<std::string>{r.host});
  EXPECT_EQ(answering_address(*link_), r.address);
  EXPECT_TRUE(log.contains("Auto-configuring network adapter-FAILED 10 sec loop")) << log.dump();
  EXPECT_TRUE(log.contains("BroadcastToFindMerovan(" + r.address + ")"));
  EXPECT_TRUE(log.contains("ConfigureMerovanByBroadcast(" + r.logged + ")"));
  EXPECT_FALSE(log.contains("Unable to configure the adapter at all"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fallback,
    testing::Values(Reported{"192.168.5.20", 24, "255.255.255.0", "192.168.5.6/24", "0605a8c0"},
                    Reported{"10.1.2.1", 16, "255.255.0.0", "10.1.0.6/16", "0600010a"},
                    // The network's .6 is the device's own address, or outside a /30.
                    Reported{"192.168.5.6", 24, "255.255.255.0", "192.168.5.1/24", "0105a8c0"},
                    Reported{"10.1.2.5", 30, "255.255.255.252", "10.1.2.6/30", "0602010a"}));

// A run follows its adapter by the interface index: renamed during the first wait, with another
// interface taking its old name, the adapter is still the one that the fallback configures,
// and the other interface is left alone.
TEST_F(Configuration, ARenameDuringTheRunIsFollowed) {
  link_->device_address("192.168.5.20", 24);
  link_->device_address("10.35.69.77", 24);
  link_->start_simulator("192.168.5.20", 74565);
  const std::string renamed = merovan::test::interface_name("mvr");
  DWORD result = 0xFFFFFFFF;
  std::thread run(
      [&] { link_->host().run([&] { result = AutoConfigureNetworkAdapter(DeviceLink::kCode); }); });
  bool renamedDuringTheWait = false;
  link_->host().run([&] {
    const std::string name = link_->host_end();
    // The first configuration is complete once the link is up again with the rule's address.
    for (int i = 0; i < 1000; ++i) {
      if (merovan::test::is_up(name) &&
          merovan::test::addresses_of(name) == std::vector<std::string>{"10.35.69.6/24"})
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    merovan::test::link_down(name);
    merovan::test::rename_link(name, renamed);
    merovan::test::link_up(renamed);
    merovan::test::add_veth(name, merovan::test::interface_name("mvx"), link_->host());
    merovan::test::add_address(name, "192.0.2.1", 24);
    merovan::test::link_up(name);
    renamedDuringTheWait =
        merovan::test::addresses_of(renamed) == std::vector<std::string>{"10.35.69.6/24"};
  });
  run.join();
  ASSERT_TRUE(renamedDuringTheWait);
  EXPECT_EQ(result, 0u);
  link_->host().run([&] {
    EXPECT_EQ(merovan::test::addresses_of(renamed), std::vector<std::string>{"192.168.5.6/24"});
    EXPECT_EQ(merovan::test::addresses_of(link_->host_end()),
              std::vector<std::string>{"192.0.2.1/24"});
  });
}

// Another program holding the configuration lock: the flock(1) tool of util-linux, with its
// description written into the lock file.
class LockHolder {
 public:
  LockHolder(const std::string& path, const std::string& description) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string script = "exec 9<>\"$1\"; flock 9; printf %s \"$2\" >&9; echo held; exec sleep 60";
    std::vector<std::string> argv{"sh", "-c", script, "holder", path, description};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, "sh", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buffer[16] = {};
    held_ =
        pid_ > 0 && ::read(out[0], buffer, sizeof buffer) > 0 && std::string(buffer) == "held\n";
    ::close(out[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST_F(Configuration, AnotherProgramHoldingTheLockGives167) {
  const std::string lock = merovan::platform::netcfg::settings().lock_path;
  std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
  LockHolder holder(lock, "NetSetupTool");
  ASSERT_TRUE(holder.held());
  LogCapture log;
  DWORD result = 0;
  link_->host().run([&] {
    result = ConfigureNetworkAdapter(DeviceLink::kNetworkFunction, "10.35.69.6", "255.255.255.0");
  });
  EXPECT_EQ(result, kErrorLockFailed);
  EXPECT_EQ(log.count("Could not lock netcfg for modification (held by NetSetupTool)"), 4u)
      << log.dump();
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(),
            "Another application heled on to the lock for too long or access was denied");
  EXPECT_TRUE(link_->host_addresses().empty());
  EXPECT_EQ(merovan::test::read_file(link_->ipv6_switch()), "0\n");
}

TEST_F(Configuration, AnswerFromAnotherHardwareAddress) {
  link_->host_address("10.35.69.6", 24);
  link_->device_address("10.35.69.1", 24);
  link_->device_mac({0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
  LogCapture log;
  DWORD arp = 0;
  link_->host().run([&] { arp = SendMerovanARP("10.35.69.6", network_order(0x0A234501)); });
  EXPECT_EQ(arp, kErrorNotFound);
  EXPECT_EQ(log.count("Merovan found, but MAC address (02:11:22:33:44:55) didn't match expected"),
            1u)
      << log.dump();
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.rfind("SendMerovanARP-attempt (", 0) == 0 &&
                                   l.find("),error(00000000)") != std::string::npos;
                          }),
            1)
      << "the check ends with the attempt that got an answer";
  // Neither the check nor discovery (nothing answers it) finds the device.
  std::string text;
  DWORD result = 0;
  link_->host().run(
      [&] { result = GetMerovanInterfaceAddress(DeviceLink::kCode, NETWORK, &text, 64); });
  EXPECT_EQ(result, kErrorNotFound);
  EXPECT_EQ(text, "0.0.0.0");
}

TEST_F(Configuration, NothingAnswersTheArpCheck) {
  link_->host_address("10.35.69.6", 24);
  LogCapture log;
  DWORD arp = 0;
  link_->host().run([&] { arp = SendMerovanARP("10.35.69.6", network_order(0x0A234501)); });
  EXPECT_EQ(arp, 67u);
  EXPECT_TRUE(log.contains("SendMerovanARP-sending (0)")) << log.dump();
  EXPECT_TRUE(log.contains("SendMerovanARP-attempt (0),error(00000043)"));
  EXPECT_TRUE(log.contains("Failed to SendARP to 10.35.69.6 (67)"));
}

}  // namespace
