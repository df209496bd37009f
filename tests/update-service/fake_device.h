// A simulated Vantrel device in a temporary directory: fake mount, umount, sync, reboot and
// sleep first on PATH (they record their arguments and keep the mount state in files), a boot
// "partition" directory that the fake mount copies onto the mount point and the fake umount
// copies back, an EEPROM image file, a version file and a services directory. The process
// works inside the device's working directory while the fake device exists.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "service_settings.h"

namespace vantrel::test {

class FakeDevice {
 public:
  FakeDevice();
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path workDir() const { return root_ / "work"; }
  std::filesystem::path partition() const { return root_ / "partition"; }
  std::filesystem::path eepromFile() const { return root_ / "eeprom"; }
  update::ServiceSettings settings() const;

  // The recorded command lines of the fake tools, e.g. "mount /dev/fake-boot /tmp/.../tmp-boot".
  std::vector<std::string> calls() const;
  // Waits (up to a generous bound) until a recorded call equals `line`.
  bool waitForCall(const std::string& line,
                   std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

  // Makes the fake tool exit with status 1 from now on.
  void failTool(const std::string& tool) const;
  // While held, the fake mount of the boot partition waits before mounting.
  void holdMount() const;
  void releaseMount() const;

  // Writes a file (creating directories), optionally executable.
  static void writeFile(const std::filesystem::path& path, const std::string& content,
                        bool executable = false);
  static std::string readFile(const std::filesystem::path& path);

  static constexpr const char* kBootDevice = "/dev/fake-boot";

 private:
  void writeTool(const std::string& name, const std::string& body) const;

  std::filesystem::path root_;
  std::filesystem::path previousDir_;
  std::string previousPath_;
};

}  // namespace vantrel::test
