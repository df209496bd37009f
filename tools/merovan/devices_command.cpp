// merovan devices: the attached devices of the family with their codes, their functions and
// how to reach each (serial port, network adapter and addresses).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "json_text.h"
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

// The kind picks the wording: kinds 0 to 23 are printed as the USB product number itself, so kind
// 5 with number 7 gives "USB product 0x0005, serial number 7"; two named kinds map to products
// 0x0801 and 0x0901; an unknown kind is shown as two hex digits. snprintf truncates anything
// longer than the 96-byte buffer.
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

// One function of a device: its kind name and how it is reached.
struct Function {
  std::string kind;
  std::string port;         // serial functions: /dev/NAME, empty when none
  std::string interface;    // network function: the host's adapter, empty when none yet
  std::string hostAddress;  // the adapter's address/mask, empty when it has none
  std::string expected;     // where the device should answer by the address rule
  std::string answers;      // --probe: where it answers; empty when it does not
  // Zero both when no probe ran and when the probe found the device; only with --probe does a
  // nonzero value mean it did not answer.
  DWORD probeError = 0;
};

// id is empty when the code maps to no device id, and functions stays empty when the device cannot
// be located.
struct Device {
  MerovanDeviceCode code = 0;
  std::string description;
  std::string id;
  std::vector<Function> functions;
};

// The host's adapter of a network function, and where the device should answer.
Function network_function(MerovanDeviceCode code, const std::string& id, bool probe) {
  // Returns only the kind when the node has no network adapter. The host address comes from the
  // adapter whose name matches and whose address is nonzero; if several match, the last wins.
  // expected is filled only when the address rule returns 0.
  Function f;
  f.kind = "NETWORK";
  if (!GetNetworkAdapterInstanceGuid(id, &f.interface)) return f;
  std::vector<platform::iphelper::Adapter> adapters;
  platform::iphelper::adapters(adapters);
  for (const auto& a : adapters)
    if (a.name == f.interface && a.address != 0) f.hostAddress = dotted(a.address) + "/" + dotted(a.mask);
  DWORD expected = 0;
  if (GetMerovanIpAddress(code, &expected, nullptr) == 0) AddressToText(expected, &f.expected, 16);
  if (probe) {
    std::string answer;
    f.probeError = GetMerovanInterfaceAddress(code, NETWORK, &answer, 64);
    if (f.probeError == 0) f.answers = answer;
  }
  return f;
}

// The walk covers the located node's children; when it has none, it starts at the device node
// itself. Each node's function kind decides how it is described.
Device find_device(MerovanDeviceCode code, bool probe) {
  Device d;
  d.code = code;
  d.description = describe(code);
  CodeToDeviceId(code, d.id);
  auto device = d.id.empty() ? std::nullopt : devices::locate(d.id);
  if (!device) return d;
  std::optional<devices::DeviceNode> node = devices::first_child(*device);
  if (!node) node = *device;
  for (; node; node = devices::next_sibling(*node)) {
    const std::string nodeId = devices::instance_id(*node);
    const DWORD kind = GetDeviceInterfaceKind(nodeId, 0);
    // Nodes with no function or the DEFAULT kind are not listed as functions.
    if (kind == kNoFunction || kind == DEFAULT) continue;
    if (kind == NETWORK) {
      d.functions.push_back(network_function(code, nodeId, probe));
      continue;
    }
    Function f;
    f.kind = link::utf16_to_utf8(GetInterfaceKindName(kind));
    std::string port;
    // A failed port lookup leaves port empty, which prints as "no serial port" or JSON null.
    if (GetMerovanInterfaceAddress(code, kind, &port, 64) == 0) f.port = "/dev/" + port;
    d.functions.push_back(std::move(f));
  }
  return d;
}

void print_text(const Device& d, bool probe) {
  // The code is printed as eight lowercase hex digits, the same form the JSON uses.
  std::printf("%08x  %s  %s\n", d.code, d.description.c_str(), d.id.c_str());
  for (const auto& f : d.functions) {
    if (f.kind != "NETWORK") {
      std::printf("  %-11s  %s\n", f.kind.c_str(), f.port.empty() ? "no serial port" : f.port.c_str());
      continue;
    }
    if (f.interface.empty()) {
      std::printf("  %-11s  no network interface yet\n", "NETWORK");
      continue;
    }
    std::string line = f.interface + (f.hostAddress.empty() ? ", no IPv4 address" : " " + f.hostAddress);
    if (!f.expected.empty()) line += ", device by rule at " + f.expected;
    std::printf("  %-11s  %s\n", "NETWORK", line.c_str());
    // Probe results go on their own line with an empty kind column, so they sit under the network
    // line.
    if (!probe) continue;
    if (f.probeError == 0)
      std::printf("  %-11s  the device answers at %s\n", "", f.answers.c_str());
    else
      std::printf("  %-11s  the device does not answer (error %u)\n", "", f.probeError);
  }
}

void print_json(const Device& d, bool probe) {
  // Eight hex digits and the terminating null fit in 12 bytes.
  char code[12];
  std::snprintf(code, sizeof code, "%08x", d.code);
  std::cout << "{\"code\": \"" << code << "\", \"description\": " << json_string(d.description)
            << ", \"id\": " << json_string_or_null(d.id) << ", \"functions\": [";
  bool first = true;
  for (const auto& f : d.functions) {
    std::cout << (first ? "" : ", ") << "{\"kind\": " << json_string(f.kind);
    first = false;
    if (f.kind != "NETWORK") {
      std::cout << ", \"port\": " << json_string_or_null(f.port) << "}";
      continue;
    }
    std::cout << ", \"interface\": " << json_string_or_null(f.interface)
              << ", \"host_address\": " << json_string_or_null(f.hostAddress)
              << ", \"expected_address\": " << json_string_or_null(f.expected);
    // answers_at appears only with --probe and is null when the device did not answer, since
    // answers stays empty then.
    if (probe) std::cout << ", \"answers_at\": " << json_string_or_null(f.answers);
    std::cout << "}";
  }
  std::cout << "]}\n";
}

int list_devices(const std::string& sysfs, bool probe, bool json) {
  if (!sysfs.empty()) devices::set_sysfs_root(sysfs);
  // At most 64 codes are taken; count goes in as the capacity and comes back as the number found,
  // and the resize clamps it so a larger count cannot grow the vector past what was filled.
  std::vector<MerovanDeviceCode> codes(64);
  DWORD count = static_cast<DWORD>(codes.size());
  GetConnectedMerovans(codes.data(), &count);
  codes.resize(std::min<std::size_t>(count, codes.size()));
  // A device is listed once, however many of its nodes the enumeration met.
  std::vector<MerovanDeviceCode> unique;
  // Duplicates are dropped in first-seen order, so output follows the enumeration.
  for (auto code : codes)
    if (std::find(unique.begin(), unique.end(), code) == unique.end()) unique.push_back(code);
  // Having no device is not a failure: the message goes to standard error, standard output stays
  // empty and the exit status is success.
  if (unique.empty()) {
    std::cerr << "merovan devices: no Merovan device attached\n";
    return cli::kSuccess;
  }
  for (auto code : unique) {
    const Device d = find_device(code, probe);
    if (json)
      print_json(d, probe);
    else
      print_text(d, probe);
  }
  return cli::kSuccess;
}

}  // namespace

void add_devices_command(CLI::App& app) {
  // Each value lives in a shared_ptr because the flags and option write into it during parsing and
  // the callback reads it afterwards.
  auto sysfs = std::make_shared<std::string>();
  auto probe = std::make_shared<bool>(false);
  auto json = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand(
      "devices", "list the attached Merovan devices with their codes, functions and addresses");
  cmd->add_flag("--probe", *probe, "check that each network function answers (ARP, discovery)");
  cmd->add_flag("--json", *json,
                "one JSON object per device and line: code, description, id, functions");
  // The directory must exist; list_devices makes it the sysfs root before enumerating.
  cmd->add_option("--sysfs", *sysfs, "read the devices from this sysfs tree instead of /sys")
      ->type_name("DIR")
      ->check(cli::existing_directory());
  cli::set_examples(*cmd,
                    "  merovan devices\n"
                    "  merovan devices --probe --json\n");
  cmd->callback([sysfs, probe, json] { g_exit_status = list_devices(*sysfs, *probe, *json); });
}

}  // namespace merovan::tool
