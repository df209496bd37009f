// Network configuration of one interface: addresses and state in a network namespace made by
// the test, the protocol switches and the network managers' hand-over in temporary trees, and
// the configuration lock.
#include "merovan/platform/netcfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "fake_sysfs.h"
#include "merovan/platform/system_errors.h"
#include "net_namespace.h"
#include "test_settings.h"

namespace {

namespace netcfg = merovan::platform::netcfg;
namespace mp = merovan::platform;
using merovan::test::NetNamespace;
using merovan::test::read_file;
using merovan::test::write_file;

class Netcfg : public testing::Test {
 protected:
  Netcfg() : settings_(tree_.root()) {}
  merovan::test::FakeSysfs tree_;
  merovan::test::TestSettings settings_;
};

TEST_F(Netcfg, OneFixedAddressReplacesEveryOtherAndTheLinkGoesDownAndUp) {
  SKIP_UNLESS_ROOT();
  NetNamespace space;
  const std::string name = merovan::test::interface_name("mvn");
  space.run([&] {
    merovan::test::add_veth(name, name + "p", space);
    merovan::test::add_address(name, "192.168.9.9", 24);
    merovan::test::add_address(name, "10.0.0.1", 8);

    EXPECT_EQ(netcfg::set_ipv4_address(name, 0x0A234506, 0xFFFFFF00), 0u);
    EXPECT_EQ(merovan::test::addresses_of(name), std::vector<std::string>{"10.35.69.6/24"});
    EXPECT_EQ(merovan::test::broadcast_of(name), "10.35.69.255");
    std::uint32_t address = 0, mask = 0;
    EXPECT_TRUE(netcfg::current_ipv4(name, address, mask));
    EXPECT_EQ(address, 0x0A234506u);
    EXPECT_EQ(mask, 0xFFFFFF00u);
    // Setting what is there already changes nothing.
    EXPECT_EQ(netcfg::set_ipv4_address(name, 0x0A234506, 0xFFFFFF00), 0u);
    EXPECT_EQ(merovan::test::addresses_of(name), std::vector<std::string>{"10.35.69.6/24"});

    EXPECT_EQ(netcfg::set_ipv4_address(name, 0x0A234506, 0xFF00FF00), mp::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(netcfg::set_ipv4_address(name, 0x0A234506, 0), mp::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(netcfg::set_ipv4_address("mvnothere", 0x0A234506, 0xFFFFFF00),
              mp::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(netcfg::set_ipv4_address("a/b", 0x0A234506, 0xFFFFFF00), mp::ERROR_INVALID_PARAMETER);

    EXPECT_EQ(netcfg::set_interface_up(name, true), 0u);
    EXPECT_TRUE(merovan::test::is_up(name));
    EXPECT_EQ(netcfg::set_interface_up(name, false), 0u);
    EXPECT_FALSE(merovan::test::is_up(name));
    EXPECT_EQ(netcfg::set_interface_up("mvnothere", true), mp::ERROR_FILE_NOT_FOUND);
  });
}

// The protocol switches live in the sysctl tree of the settings (a temporary tree here); the
// interface itself is only looked up, so the host's loopback serves.
TEST_F(Netcfg, ProtocolBindingsAndTheirSwitches) {
  const std::string ipv6 = settings_.ipv6_switch("lo");
  std::vector<netcfg::Binding> bindings;
  ASSERT_EQ(netcfg::protocol_bindings("lo", bindings), 0u);
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0].component, "ms_tcpip");
  EXPECT_TRUE(bindings[0].enabled);
  EXPECT_EQ(bindings[1].component, "ms_tcpip6");
  EXPECT_EQ(bindings[1].display_name, "Internet Protocol Version 6 (TCP/IPv6)");
  EXPECT_TRUE(bindings[1].enabled);

  EXPECT_EQ(netcfg::disable_binding("lo", "ms_tcpip6"), 0u);
  EXPECT_EQ(read_file(ipv6), "1\n");
  ASSERT_EQ(netcfg::protocol_bindings("lo", bindings), 0u);
  EXPECT_FALSE(bindings[1].enabled);
  EXPECT_EQ(netcfg::disable_binding("lo", "ms_tcpip"), mp::ERROR_NOT_SUPPORTED);
  EXPECT_EQ(netcfg::disable_binding("lo", "MS_TCPIP6"), mp::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(netcfg::disable_binding("lo", "ms_server"), mp::ERROR_FILE_NOT_FOUND);

  // Without IPv6 on the interface only IPv4 is bound.
  std::filesystem::remove(ipv6);
  ASSERT_EQ(netcfg::protocol_bindings("lo", bindings), 0u);
  EXPECT_EQ(bindings.size(), 1u);
  EXPECT_EQ(netcfg::disable_binding("lo", "ms_tcpip6"), mp::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(netcfg::protocol_bindings("mvnothere", bindings), mp::ERROR_FILE_NOT_FOUND);
}

TEST_F(Netcfg, TheLockNamesItsHolderUntilReleased) {
  netcfg::ConfigurationLock first, second;
  std::string holder;
  ASSERT_EQ(first.acquire(100, "first holder", holder),
            netcfg::ConfigurationLock::Result::Acquired);
  EXPECT_EQ(second.acquire(60, "MEROVAN_CLIENT", holder),
            netcfg::ConfigurationLock::Result::HeldByAnother);
  EXPECT_EQ(holder, "first holder");
  EXPECT_FALSE(second.held());
  first.release();
  EXPECT_EQ(read_file(netcfg::settings().lock_path), "");
  EXPECT_EQ(second.acquire(60, "MEROVAN_CLIENT", holder),
            netcfg::ConfigurationLock::Result::Acquired);
  EXPECT_EQ(read_file(netcfg::settings().lock_path), "MEROVAN_CLIENT");

  // A lock file that cannot exist.
  auto s = netcfg::settings();
  write_file(settings_.dir() / "plain-file", "");
  s.lock_path = settings_.dir() / "plain-file/netcfg.lock";
  netcfg::set_settings(s);
  netcfg::ConfigurationLock third;
  EXPECT_EQ(third.acquire(60, "x", holder), netcfg::ConfigurationLock::Result::Failed);
}

// NetworkManager and systemd-networkd, played by scripts on PATH that write down how they
// were called; their directories are the test's.
class Handover : public Netcfg {
 protected:
  Handover() : oldPath_(std::getenv("PATH")) {
    tools_ = settings_.dir() / "bin";
    tool("nmcli", 0);
    tool("networkctl", 0);
    ::setenv("PATH", (tools_ + ":" + oldPath_).c_str(), 1);
  }
  ~Handover() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  void tool(const std::string& name, int status) {
    const std::string path = tools_ + "/" + name;
    write_file(path, "#!/bin/sh\necho \"$@\" >> " + settings_.dir() / name + ".calls\nexit " +
                         std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
  }
  std::string calls(const std::string& name) {
    return read_file(settings_.dir() / name + ".calls");
  }
  void networkd_state(const std::string& state) {
    write_file(netcfg::settings().networkd_state_dir + "/1",
               "# comment\nADMIN_STATE=" + state + "\n");
  }

  std::string oldPath_, tools_;
};

TEST_F(Handover, NothingManagesTheInterface) {
  EXPECT_EQ(netcfg::take_over_from_managers("lo"), 0u);
  networkd_state("unmanaged");
  EXPECT_EQ(netcfg::take_over_from_managers("lo"), 0u);
  EXPECT_EQ(calls("nmcli"), "");
  EXPECT_EQ(calls("networkctl"), "");
  EXPECT_FALSE(std::filesystem::exists(netcfg::settings().networkd_config_dir));
}

TEST_F(Handover, BothManagersLetGo) {
  std::filesystem::create_directories(netcfg::settings().networkmanager_run_dir);
  networkd_state("configured");
  EXPECT_EQ(netcfg::take_over_from_managers("lo"), 0u);
  EXPECT_EQ(calls("nmcli"), "device set lo managed no\n");
  EXPECT_EQ(calls("networkctl"), "reload\n");
  EXPECT_EQ(read_file(netcfg::settings().networkd_config_dir + "/00-merovan-lo.network"),
            "# The Merovan co-installer configures this interface itself.\n"
            "[Match]\nName=lo\n\n[Link]\nUnmanaged=yes\n");
}

TEST_F(Handover, FailuresOfTheManagersTools) {
  std::filesystem::create_directories(netcfg::settings().networkmanager_run_dir);
  tool("nmcli", 8);  // NetworkManager is not running: nothing to hand over from
  EXPECT_EQ(netcfg::take_over_from_managers("lo"), 0u);
  tool("nmcli", 10);
  EXPECT_EQ(netcfg::take_over_from_managers("lo"), mp::ERROR_GEN_FAILURE);
  tool("nmcli", 0);
  networkd_state("configuring");
  tool("networkctl", 1);
  EXPECT_EQ(netcfg::take_over_from_managers("lo"), mp::ERROR_GEN_FAILURE);
  EXPECT_EQ(netcfg::take_over_from_managers("../x"), mp::ERROR_INVALID_PARAMETER);
}

}  // namespace
