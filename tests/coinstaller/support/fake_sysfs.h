// A sysfs tree of made-up devices for the device layer to read: USB devices with their
// interfaces (serial ports, network interfaces), PCI devices and PC Cards, laid out as the
// kernel lays them out (device directories under devices/, bus entries and class/net entries
// as symbolic links to them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace merovan::test {

struct FakeInterface {
  unsigned number = 0;
  std::optional<unsigned> associationFirst;  // iad_bFirstInterface, when an association has it
  std::string acmTty;     // "ttyACM0": tty/<name> in the interface (cdc-acm layout)
  std::string serialTty;  // "ttyUSB0": <name>/tty/<name> (usb-serial layout)
  std::string network;    // a network interface provided by this interface
  bool authorized = true;
};

struct FakeUsbDevice {
  std::string name;  // bus name, "1-1"; devices of the hub "1-1" are named "1-1.N"
  std::uint16_t vendor = 0x229C;
  std::uint16_t product = 0x0001;
  std::optional<std::string> serial = std::string("000000012345");
  unsigned deviceClass = 0;
  std::vector<FakeInterface> interfaces;
  bool authorized = true;
};

class FakeSysfs {
 public:
  FakeSysfs();
  const std::string& root() const { return dir_.path(); }

  // Adds the device under the root hub (or under the hub named by its name); its directory.
  std::string add_usb(const FakeUsbDevice& device);
  std::string add_pci(const std::string& slot, std::uint16_t vendor, std::uint16_t device,
                      const std::string& tty = "");
  std::string add_pcmcia(const std::string& name, const std::string& product1,
                         const std::string& product2, std::uint16_t card);
  // A network interface whose device is the directory (none for a virtual one).
  void add_network(const std::string& interface, const std::string& deviceDir = "");

  // The four functions (interfaces 0, 2, 4, 6, each paired by an association with the next)
  // of a composite device: interface 0 provides `network`, the others ttyACM ports numbered
  // from firstTty; without a network, interface 0 is a ttyACM port too.
  static std::vector<FakeInterface> composite_functions(const std::string& network,
                                                        unsigned firstTty);

 private:
  std::string usb_dir(const std::string& name) const;
  void link_bus(const std::string& bus, const std::string& name, const std::string& dir);

  TempDir dir_;
  std::string controller_;  // the PCI controller that holds the root hub
};

}  // namespace merovan::test
