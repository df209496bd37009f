#include "fake_sysfs.h"

#include <cstdio>
#include <filesystem>

namespace merovan::test {
namespace {

namespace fs = std::filesystem;

// Zero-padded lowercase hex of at least `digits` digits: hex(0x229C, 4) is "229c" and hex(9, 2) is
// "09"; a wider value keeps all its digits.
std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

}  // namespace

FakeSysfs::FakeSysfs() : dir_("sysfs") {
  for (const char* bus : {"usb", "pci", "pcmcia"})
    fs::create_directories(dir_ / (std::string("bus/") + bus + "/devices"));
  fs::create_directories(dir_ / "class/net");
  controller_ = add_pci("0000:00:14.0", 0x8086, 0x7AE0);
  FakeUsbDevice hub;
  hub.name = "usb1";
  hub.vendor = 0x1D6B;
  hub.product = 0x0002;
  hub.serial = "0000:00:14.0";
  hub.deviceClass = 9;
  hub.interfaces = {FakeInterface{}};
  add_usb(hub);
}

std::string FakeSysfs::usb_dir(const std::string& name) const {
  if (name == "usb1") return controller_ + "/usb1";
  // "1-1" hangs off the root hub, "1-1.2" off "1-1", "1-1.2.3" off "1-1.2".
  const auto dot = name.rfind('.');
  // "1-1.2" resolves to usb_dir("1-1") + "/1-1.2", which is controller_ + "/usb1/1-1/1-1.2".
  return usb_dir(dot == std::string::npos ? "usb1" : name.substr(0, dot)) + "/" + name;
}

void FakeSysfs::link_bus(const std::string& bus, const std::string& name, const std::string& dir) {
  // std::filesystem::create_symlink throws if the link already exists, so a name can be registered
  // on a bus only once.
  fs::create_symlink(dir, dir_ / ("bus/" + bus + "/devices/" + name));
}

std::string FakeSysfs::add_usb(const FakeUsbDevice& device) {
  const std::string dir = usb_dir(device.name);
  write_file(dir + "/idVendor", hex(device.vendor, 4) + "\n");
  write_file(dir + "/idProduct", hex(device.product, 4) + "\n");
  if (device.serial) write_file(dir + "/serial", *device.serial + "\n");
  write_file(dir + "/bDeviceClass", hex(device.deviceClass, 2) + "\n");
  // Only class 0xEF gets subclass 02 and protocol 01; every other class writes 00 for both.
  write_file(dir + "/bDeviceSubClass", device.deviceClass == 0xEF ? "02\n" : "00\n");
  write_file(dir + "/bDeviceProtocol", device.deviceClass == 0xEF ? "01\n" : "00\n");
  char count[8];
  // Width 2 with space padding: eight interfaces are written as " 8".
  std::snprintf(count, sizeof count, "%2zu\n", device.interfaces.size());
  write_file(dir + "/bNumInterfaces", count);
  write_file(dir + "/authorized", device.authorized ? "1\n" : "0\n");
  write_file(dir + "/power/control", "on\n");
  link_bus("usb", device.name, dir);
  for (const auto& intf : device.interfaces) {
    // The root hub's interfaces are named "1-0:1.N"; the interfaces of any other device are
    // "<name>:1.N", e.g. "1-1:1.0".
    const std::string name = device.name.rfind("usb", 0) == 0
                                 ? "1-0:1." + std::to_string(intf.number)
                                 : device.name + ":1." + std::to_string(intf.number);
    const std::string idir = dir + "/" + name;
    write_file(idir + "/bInterfaceNumber", hex(intf.number, 2) + "\n");
    if (intf.associationFirst)
      write_file(idir + "/iad_bFirstInterface", hex(*intf.associationFirst, 2) + "\n");
    write_file(idir + "/authorized", intf.authorized ? "1\n" : "0\n");
    if (!intf.acmTty.empty()) fs::create_directories(idir + "/tty/" + intf.acmTty);
    // An ACM tty sits under the interface's tty/ directory, while a serial tty sits one level
    // deeper, under a directory of its own name.
    if (!intf.serialTty.empty())
      fs::create_directories(idir + "/" + intf.serialTty + "/tty/" + intf.serialTty);
    link_bus("usb", name, idir);
    if (!intf.network.empty()) add_network(intf.network, idir);
  }
  return dir;
}

std::string FakeSysfs::add_pci(const std::string& slot, std::uint16_t vendor, std::uint16_t device,
                               const std::string& tty) {
  const std::string dir = dir_ / ("devices/pci0000:00/" + slot);
  write_file(dir + "/vendor", "0x" + hex(vendor, 4) + "\n");
  write_file(dir + "/device", "0x" + hex(device, 4) + "\n");
  write_file(dir + "/subsystem_vendor", "0x0000\n");
  write_file(dir + "/subsystem_device", "0x0000\n");
  write_file(dir + "/revision", "0x01\n");
  if (!tty.empty()) fs::create_directories(dir + "/tty/" + tty);
  link_bus("pci", slot, dir);
  return dir;
}

std::string FakeSysfs::add_pcmcia(const std::string& name, const std::string& product1,
                                  const std::string& product2, std::uint16_t card) {
  const std::string dir = dir_ / ("devices/pcmcia_socket/" + name);
  write_file(dir + "/prod_id1", product1 + "\n");
  write_file(dir + "/prod_id2", product2 + "\n");
  write_file(dir + "/card_id", "0x" + hex(card, 4) + "\n");
  write_file(dir + "/power/control", "on\n");
  link_bus("pcmcia", name, dir);
  return dir;
}

void FakeSysfs::add_network(const std::string& interface, const std::string& deviceDir) {
  const std::string dir = dir_ / ("devices/virtual/net/" + interface);
  fs::create_directories(dir);
  if (!deviceDir.empty()) {
    // When an owning interface is given, the interface directory lives under it with a device link
    // back to it, and class/net points there instead of to devices/virtual/net.
    fs::remove_all(dir);
    fs::create_directories(deviceDir + "/net/" + interface);
    fs::create_symlink(deviceDir, deviceDir + "/net/" + interface + "/device");
    fs::create_symlink(deviceDir + "/net/" + interface, dir_ / ("class/net/" + interface));
    return;
  }
  fs::create_symlink(dir, dir_ / ("class/net/" + interface));
}

std::vector<FakeInterface> FakeSysfs::composite_functions(const std::string& network,
                                                          unsigned firstTty) {
  std::vector<FakeInterface> out;
  // Function f uses interfaces 2f (control) and 2f+1 (data); both name 2f as the first interface
  // of their association.
  for (unsigned function = 0; function < 4; ++function) {
    FakeInterface control;
    control.number = function * 2;
    control.associationFirst = function * 2;
    if (function == 0 && !network.empty())
      control.network = network;
    else
      control.acmTty = "ttyACM" + std::to_string(firstTty + function - (network.empty() ? 0 : 1));
    FakeInterface data;
    data.number = function * 2 + 1;
    data.associationFirst = function * 2;
    out.push_back(control);
    out.push_back(data);
  }
  return out;
}

}  // namespace merovan::test
