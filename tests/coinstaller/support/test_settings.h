// Settings of the platform layer and the co-installer pointed at a test's own places: the
// sysfs tree, the configuration lock, the sysctl tree and the network managers' directories
// all live in a temporary directory, and the waits are short. The previous settings come back
// when the object goes.
#pragma once

#include <string>

#include "merovan/coinstaller/coinstaller_settings.h"
#include "merovan/platform/netcfg.h"
#include "temp_dir.h"

namespace merovan::test {

class TestSettings {
 public:
  explicit TestSettings(const std::string& sysfsRoot);
  ~TestSettings();

  const TempDir& dir() const { return dir_; }
  // The file that switches IPv6 on the interface, made with "0" (IPv6 on).
  std::string ipv6_switch(const std::string& interface) const;

 private:
  TempDir dir_;
  std::string oldRoot_;
  platform::netcfg::Settings oldNetcfg_;
  coinstaller::CoinstallerSettings oldCoinstaller_;
};

// Short waits for tests; the hardware prefix is the simulator's default 02:4D:56.
coinstaller::CoinstallerSettings short_waits();

}  // namespace merovan::test
