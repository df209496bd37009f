/*
 * Builds the link described in the header. Every change to an interface, and every reading of one,
 * runs inside the namespace that owns it through NetNamespace::run, because an interface name
 * resolves only there. The constructor makes the fake USB device, the namespaces and the veth
 * pairs, and waits until every end is operational. install then runs one co-installer pass against
 * that tree in the host's namespace.
 */
#include "device_link.h"

#include <gtest/gtest.h>

#include "merovan/coinstaller.h"
#include "merovan/platform/devices.h"
#include "merovan/platform/sync.h"

namespace merovan::test {

DeviceLink::DeviceLink(bool withLan)
    : hostEnd_(interface_name("mvh")), deviceEnd_(interface_name("mvd")) {
  settings_ = std::make_unique<TestSettings>(tree_.root());
  ipv6_ = settings_->ipv6_switch(hostEnd_);
  // The serial "000000074565" carries the number 74565 that tests pass to start_simulator.
  // composite_functions puts hostEnd_ on interface 0, which is the MI_00 of kNetworkFunction.
  tree_.add_usb(FakeUsbDevice{"1-1", 0x229C, 0x0001, std::string("000000074565"), 0,
                              FakeSysfs::composite_functions(hostEnd_, 0), true});
  host_ = std::make_unique<NetNamespace>();
  device_ = std::make_unique<NetNamespace>();
  if (withLan) {
    lan_ = std::make_unique<NetNamespace>();
    lanHostEnd_ = interface_name("mvl");
    lanEnd_ = interface_name("mvm");
    host_->run([&] {
      add_veth(lanHostEnd_, lanEnd_, *lan_);
      link_up(lanHostEnd_);
      write_file("/proc/sys/net/ipv4/conf/" + lanHostEnd_ + "/rp_filter", "0\n");
    });
    lan_->run([&] { link_up(lanEnd_); });
  }
  host_->run([&] {
    add_veth(hostEnd_, deviceEnd_, *device_);
    link_up(hostEnd_);
    // Replies from addresses the host has no route to (a device on another subnet) must pass.
    write_file("/proc/sys/net/ipv4/conf/all/rp_filter", "0\n");
    write_file("/proc/sys/net/ipv4/conf/" + hostEnd_ + "/rp_filter", "0\n");
  });
  device_->run([&] {
    // Every link starts as a device of the family; device_mac overwrites this address in a test
    // that needs another one.
    set_hardware_address(deviceEnd_, kFamilyMac);
    link_up(deviceEnd_);
  });
  // Waiting until every end is operational keeps a test's first step from sending before the links
  // carry traffic.
  host_->run([&] {
    wait_operational(hostEnd_);
    if (lan_) wait_operational(lanHostEnd_);
  });
  device_->run([&] { wait_operational(deviceEnd_); });
  if (lan_) lan_->run([&] { wait_operational(lanEnd_); });
}

DeviceLink::~DeviceLink() {
  // The simulators are destroyed first, while the namespaces they were started in still exist; the
  // host's namespace is released last.
  simulators_.clear();
  lan_.reset();
  device_.reset();
  host_.reset();
}

void DeviceLink::lan_address(const std::string& address, int prefix) {
  lan_->run([&] { add_address(lanEnd_, address, prefix); });
}

DeviceLink::LinkState DeviceLink::host_state() {
  LinkState state;
  host_->run([&] {
    state.up = is_up(hostEnd_);
    state.addresses = addresses_of(hostEnd_);
  });
  return state;
}

void DeviceLink::host_down() {
  host_->run([&] { link_down(hostEnd_); });
}

void DeviceLink::start_lan_host(const std::string& address, unsigned serial,
                                std::vector<std::string> more) {
  std::vector<std::string> arguments{"--udp", "2729",     "--udp-any",           "--address",
                                     address, "--serial", std::to_string(serial)};
  arguments.insert(arguments.end(), more.begin(), more.end());
  // Only for a link made with withLan; otherwise lan_ is null, which is also true for lan_address.
  lan_->run([&] { simulators_.push_back(std::make_unique<SimProcess>(arguments)); });
}

std::ostream& operator<<(std::ostream& out, const DeviceLink::LinkState& state) {
  out << (state.up ? "up" : "down");
  for (const auto& address : state.addresses) out << " " << address;
  return out;
}

void DeviceLink::host_address(const std::string& address, int prefix) {
  host_->run([&] { add_address(hostEnd_, address, prefix); });
}

void DeviceLink::device_address(const std::string& address, int prefix) {
  device_->run([&] { add_address(deviceEnd_, address, prefix); });
}

void DeviceLink::device_mac(const std::array<std::uint8_t, 6>& mac) {
  device_->run([&] { set_hardware_address(deviceEnd_, mac); });
}

std::vector<std::string> DeviceLink::host_addresses() {
  std::vector<std::string> out;
  host_->run([&] { out = addresses_of(hostEnd_); });
  return out;
}

void DeviceLink::start_simulator(const std::string& address, unsigned serial,
                                 std::vector<std::string> more) {
  std::vector<std::string> arguments{"--udp", "2729",     "--udp-any",           "--address",
                                     address, "--serial", std::to_string(serial)};
  arguments.insert(arguments.end(), more.begin(), more.end());
  device_->run([&] { simulators_.push_back(std::make_unique<SimProcess>(arguments)); });
}

DWORD DeviceLink::install(const std::string& installedId, BOOL postProcessing) {
  DWORD result = 0xFFFFFFFF;
  host_->run([&] {
    auto node = platform::devices::locate(installedId);
    // A failed ASSERT returns only from this lambda, so install then returns 0xFFFFFFFF instead of
    // a co-installer result.
    ASSERT_TRUE(node) << installedId;
    const HANDLE set = platform::devices::create_device_set({*node});
    SP_DEVINFO_DATA entry{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
    // postProcessing fills the context's first field. In the tests, 0 gives
    // ERROR_DI_POSTPROCESSING_REQUIRED with nothing configured, and 1 gives the pass that
    // configures.
    COINSTALLER_CONTEXT_DATA context{postProcessing, 0, nullptr};
    result = CoDeviceInstall(DIF_INSTALLDEVICE, set, &entry, &context);
    platform::close_handle(set);
  });
  return result;
}

}  // namespace merovan::test
