/*
 * short_waits gives coinstaller settings with brief timeouts. TestSettings swaps the device root,
 * the netcfg paths and the coinstaller settings for ones rooted in its own temporary directory,
 * and restores the saved ones when it goes.
 */
#include "test_settings.h"

#include "merovan/platform/devices.h"

namespace merovan::test {

coinstaller::CoinstallerSettings short_waits() {
  coinstaller::CoinstallerSettings s;
  s.hostLookupMs = 400;
  s.listReplyWindowMs = 500;
  s.listReplyWaitMs = 250;
  s.discoveryPauseMs = 50;
  s.discoveryWindowMs = 300;
  s.arpTimeoutMs = 250;
  s.arpRetryPauseMs = 20;
  s.answerWaitMs = 1500;
  s.answerPollMs = 50;
  s.lockAttemptMs = 150;
  s.hardwarePrefix = {0x02, 0x4D, 0x56};
  return s;
}

// The old values are read in the initializer list, before the body replaces them. Members are
// initialised in declaration order, so dir_ exists before the paths below use it.
TestSettings::TestSettings(const std::string& sysfsRoot)
    : dir_("settings"),
      oldRoot_(platform::devices::sysfs_root()),
      oldNetcfg_(platform::netcfg::settings()),
      oldCoinstaller_(coinstaller::coinstaller_settings()) {
  platform::devices::set_sysfs_root(sysfsRoot);
  platform::netcfg::Settings netcfg;
  netcfg.lock_path = dir_ / "run/merovan/netcfg.lock";
  netcfg.sysctl_root = dir_ / "proc/sys";
  netcfg.networkmanager_run_dir = dir_ / "run/NetworkManager";
  netcfg.networkd_state_dir = dir_ / "run/systemd/netif/links";
  netcfg.networkd_config_dir = dir_ / "run/systemd/network";
  platform::netcfg::set_settings(netcfg);
  auto s = short_waits();
  s.listFile = dir_ / "Merovans.lst";
  coinstaller::set_coinstaller_settings(s);
}

// Each setting goes back to the value saved at construction, so a TestSettings made afterwards
// starts from the state before this one.
TestSettings::~TestSettings() {
  platform::devices::set_sysfs_root(oldRoot_);
  platform::netcfg::set_settings(oldNetcfg_);
  coinstaller::set_coinstaller_settings(oldCoinstaller_);
}

std::string TestSettings::ipv6_switch(const std::string& interface) const {
  // The path lies under the sysctl_root set in the constructor, so code reading that root finds
  // this file.
  const std::string path = dir_ / ("proc/sys/net/ipv6/conf/" + interface + "/disable_ipv6");
  write_file(path, "0\n");
  return path;
}

}  // namespace merovan::test
