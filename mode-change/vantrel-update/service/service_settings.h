// The device paths of the update service, in one record whose defaults are the device's own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vantrel::update {

// The default limit of a request's size.
inline constexpr std::size_t kDefaultMaxReceiveBytes = 512u * 1024u * 1024u;

struct ServiceSettings {
  std::filesystem::path eepromFile = "/sys/bus/i2c/devices/0-0050/eeprom";
  std::string bootDevice = "/dev/mmcblk0p1";
  std::filesystem::path versionFile = "/opt/vantrel/version";
  std::filesystem::path servicesDirectory = "/opt/vantrel/services";
  std::filesystem::path diagnosticScript = "/opt/vantrel/services/vantrel-update/diag.sh";
  // Where tmp-bundle, tmp-boot and the uploaded bundle file live. The extraction directory
  // must lie below the process's current directory (see bundle_extractor.h); the device
  // host changes into this directory at start.
  std::filesystem::path workDirectory = ".";
  // How many statuses a Steps watcher may fall behind before it is dropped.
  std::size_t watcherBacklog = 64;
  // The largest request the server accepts: a whole firmware bundle travels in one message.
  std::size_t maxReceiveBytes = kDefaultMaxReceiveBytes;
};

}  // namespace vantrel::update
