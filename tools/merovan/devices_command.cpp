// merovan devices: the attached devices of the family with their codes, their functions and
// how to reach each (serial port, network adapter and addresses).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "merovan/coinstaller/adapter_config.h"
#include "merovan/coinstaller/connected_devices.h"
#include "merovan/coinstaller/interface_address.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/link/wide_text.h"
#include "merovan/platform/devices.h"
#include "merovan/platform/iphelper.h"

namespace merovan::tool {
namespace {

namespace devices = platform::devices;
using namespace coinstaller;

std::string describe(MerovanDeviceCode code) {
  const DWORD kind = DeviceKind(code);
  char text[96];
  if (kind <= 23)
    std::snprintf(text, sizeof text, "USB product 0x%04X, serial number %u", kind,
                  DeviceNumber(code));
  else if (kind == kKindUsb0801 || kind == kKindUsb0901)
    std::snprintf(text, sizeof text, "USB product 0x%04X, serial number %u",
                  kind == kKindUsb0801 ? 0x0801u : 0x0901u, DeviceNumber(code));
  else if (kind == kKindSerialText)
    std::snprintf(text, sizeof text, "USB serial text %u", DeviceNumber(code));
  else if (kind == kKindListed)
    std::snprintf(text, sizeof text, "network device of line %u of Merovans.lst",
                  DeviceNumber(code));
  else if (kind == kKindPci)
    std::snprintf(text, sizeof text, "PCI card");
  else if (kind == kKindPcCard)
    std::snprintf(text, sizeof text, "PC Card %u", DeviceNumber(code));
  else
    std::snprintf(text, sizeof text, "kind 0x%02X", kind);
  return text;
}

// The host's adapter of a network function, and where the device should answer.
void print_network(MerovanDeviceCode code, const std::string& id, bool probe) {
  std::string interface;
  if (!GetNetworkAdapterInstanceGuid(id, &interface)) {
    std::printf("  %-11s  no network interface yet\n", "NETWORK");
    return;
  }
  std::string line = interface + ", no IPv4 address";
  std::vector<platform::iphelper::Adapter> adapters;
  platform::iphelper::adapters(adapters);
  for (const auto& a : adapters)
    if (a.name == interface && a.address != 0)
      line = interface + " " + dotted(a.address) + "/" + dotted(a.mask);
  DWORD expected = 0;
  if (GetMerovanIpAddress(code, &expected, nullptr) == 0) {
    std::string text;
    AddressToText(expected, &text, 16);
    line += ", device by rule at " + text;
  }
  std::printf("  %-11s  %s\n", "NETWORK", line.c_str());
  if (!probe) return;
  std::string answer;
  const DWORD result = GetMerovanInterfaceAddress(code, NETWORK, &answer, 64);
  if (result == 0)
    std::printf("  %-11s  the device answers at %s\n", "", answer.c_str());
  else
    std::printf("  %-11s  the device does not answer (error %u)\n", "", result);
}

void print_device(MerovanDeviceCode code, bool probe) {
  std::string id;
  CodeToDeviceId(code, id);
  std::printf("%08x  %s  %s\n", code, describe(code).c_str(), id.c_str());
  auto device = id.empty() ? std::nullopt : devices::locate(id);
  if (!device) return;
  std::optional<devices::DeviceNode> node = devices::first_child(*device);
  if (!node) node = *device;
  for (; node; node = devices::next_sibling(*node)) {
    const std::string nodeId = devices::instance_id(*node);
    const DWORD kind = GetDeviceInterfaceKind(nodeId, 0);
    if (kind == kNoFunction || kind == DEFAULT) continue;
    if (kind == NETWORK) {
      print_network(code, nodeId, probe);
      continue;
    }
    std::string port;
    const DWORD result = GetMerovanInterfaceAddress(code, kind, &port, 64);
    std::printf("  %-11s  %s\n", link::utf16_to_utf8(GetInterfaceKindName(kind)).c_str(),
                result == 0 ? ("/dev/" + port).c_str() : "no serial port");
  }
}

int list_devices(const std::string& sysfs, bool probe) {
  if (!sysfs.empty()) devices::set_sysfs_root(sysfs);
  std::vector<MerovanDeviceCode> codes(64);
  DWORD count = static_cast<DWORD>(codes.size());
  GetConnectedMerovans(codes.data(), &count);
  codes.resize(std::min<std::size_t>(count, codes.size()));
  // A device is listed once, however many of its nodes the enumeration met.
  std::vector<MerovanDeviceCode> unique;
  for (auto code : codes)
    if (std::find(unique.begin(), unique.end(), code) == unique.end()) unique.push_back(code);
  if (unique.empty()) {
    std::cout << "no Merovan device attached\n";
    return 0;
  }
  for (auto code : unique) print_device(code, probe);
  return 0;
}

}  // namespace

void add_devices_command(CLI::App& app) {
  auto sysfs = std::make_shared<std::string>();
  auto probe = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand(
      "devices", "list the attached Merovan devices with their codes, functions and addresses");
  cmd->add_flag("--probe", *probe, "check that each network function answers (ARP, discovery)");
  cmd->add_option("--sysfs", *sysfs, "read the devices from this sysfs tree instead of /sys");
  cmd->callback([sysfs, probe] { g_exit_status = list_devices(*sysfs, *probe); });
}

}  // namespace merovan::tool
