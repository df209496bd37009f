// A Merovan device with a network function attached to the host, made of real parts: two
// network namespaces made by the test (the host's and the device's) joined by a veth pair,
// a fake sysfs tree in which the host end is the network function of a composite USB device
// of the family (serial number 74565, code 0x01012345), and merovan-sim answering discovery in
// the device's namespace. Every setting of the library points into temporary directories.
//
// With a LAN, a third namespace stands for an ordinary network beside the device's link: its
// veth pair is made first, so the host's LAN interface has the lower index, and the host
// accepts what arrives there from any source address (no reverse-path filter), as a host on a
// flat LAN does.
#pragma once

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fake_sysfs.h"
#include "merovan/coinstaller/device_codes.h"
#include "net_namespace.h"
#include "sim_process.h"
#include "test_settings.h"

namespace merovan::test {

class DeviceLink {
 public:
  static constexpr coinstaller::MerovanDeviceCode kCode = 0x01012345;
  static constexpr std::array<std::uint8_t, 6> kFamilyMac{0x02, 0x4D, 0x56, 0x01, 0x23, 0x45};
  static constexpr char kNetworkFunction[] = "USB\\VID_229C&PID_0001&MI_00\\000000074565&0000";
  static constexpr char kSerialFunction[] = "USB\\VID_229C&PID_0001&MI_02\\000000074565&0002";

  // The state of the host end that a configuration may change.
  struct LinkState {
    bool up = false;
    std::vector<std::string> addresses;
    friend bool operator==(const LinkState&, const LinkState&) = default;
  };

  explicit DeviceLink(bool withLan = false);
  ~DeviceLink();

  const std::string& host_end() const { return hostEnd_; }
  const std::string& device_end() const { return deviceEnd_; }
  NetNamespace& host() { return *host_; }
  NetNamespace& device() { return *device_; }
  NetNamespace& lan() { return *lan_; }
  const std::string& lan_host_end() const { return lanHostEnd_; }
  const std::string& lan_end() const { return lanEnd_; }
  const TestSettings& settings() const { return *settings_; }
  std::string ipv6_switch() const { return ipv6_; }

  void host_address(const std::string& address, int prefix);
  void device_address(const std::string& address, int prefix);
  void device_mac(const std::array<std::uint8_t, 6>& mac);
  std::vector<std::string> host_addresses();
  LinkState host_state();
  void host_down();
  void lan_address(const std::string& address, int prefix);

  // merovan-sim in the device's namespace on UDP port 2729 of every address, answering from
  // `address` with the serial number given; further options may follow.
  void start_simulator(const std::string& address, unsigned serial,
                       std::vector<std::string> more = {});
  // The same in the LAN's namespace: a host there that answers discovery.
  void start_lan_host(const std::string& address, unsigned serial,
                      std::vector<std::string> more = {});

  // One pass of the co-installer for the installed node, run in the host's namespace.
  DWORD install(const std::string& installedId, BOOL postProcessing);

 private:
  FakeSysfs tree_;
  std::unique_ptr<TestSettings> settings_;
  std::string hostEnd_, deviceEnd_, ipv6_, lanHostEnd_, lanEnd_;
  std::unique_ptr<NetNamespace> host_, device_, lan_;
  std::vector<std::unique_ptr<SimProcess>> simulators_;
};

std::ostream& operator<<(std::ostream& out, const DeviceLink::LinkState& state);

}  // namespace merovan::test
