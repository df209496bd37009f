// From a device code and a function to something a program can open: a serial port name, or
// the IPv4 address at which the device's network function answers.
#include "merovan/coinstaller/interface_address.h"

#include <algorithm>
#include <optional>

#include "merovan/coinstaller/adapter_config.h"
#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/coinstaller_texts.h"
#include "merovan/coinstaller/device_lookup.h"
#include "merovan/coinstaller/device_tables.h"
#include "merovan/coinstaller/discovery_internal.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/log.h"
#include "merovan/platform/iphelper.h"

namespace merovan::coinstaller {
namespace {

namespace devices = platform::devices;

// Written to the output on most failures of AnswerOnAdapter.
constexpr char kNoAddress[] = "0.0.0.0";

// The first node, from the device's first child (or the device itself when it has none)
// through that node's siblings, whose function is `kind`.
std::optional<DeviceNode> find_function(const DeviceNode& device, DWORD kind, std::string& id) {
  // With no child the walk starts at the device itself and continues through the device's own
  // siblings; when nothing matches, id is left holding the last identifier examined.
  std::optional<DeviceNode> node = devices::first_child(device);
  if (!node) node = device;
  for (; node; node = devices::next_sibling(*node)) {
    id = fit_units(devices::instance_id(*node), 256);
    if (GetDeviceInterfaceKind(id, 0) == kind) return node;
  }
  return std::nullopt;
}

DWORD network_address(MerovanDeviceCode code, const DeviceNode& node, const std::string& id,
                      std::string* text, DWORD capacity) {
  // A disabled adapter fails before the adapter is looked up; text is not written.
  if (!IsNetworkAdapterEnabled(node)) return kErrorNotConnected;
  WriteLog(texts::kEntry, texts::kGetNetworkAdapterInstanceGuid, wide(id).c_str());
  const auto adapter = FindNetworkAdapter(id, true);
  if (!adapter) return kErrorNotFound;
  return AnswerOnAdapter(code, *adapter, text, capacity, Deadline::none());
}

DWORD serial_port(const std::string& id, std::string* text, DWORD capacity) {
  DeviceNode node;
  if (!FindPresentDevice(id, &node)) return kErrorNotFound;
  std::string name;
  if (const DWORD error = devices::serial_port_name(node, name)) return error;
  if (text == nullptr) return 0;  // the size of the name was asked for
  // The name plus its terminator must fit the capacity, else kErrorMoreData with text left
  // unchanged.
  if (name.size() + 1 > capacity) return kErrorMoreData;
  *text = name;
  return 0;
}

}  // namespace

// First tries the fixed address from GetMerovanIpAddress by ARP from the adapter's own address;
// when that does not answer, discovery on this adapter yields the address the device reports,
// which must then answer ARP too. On the key error and on a zero own address, text is not written.
DWORD AnswerOnAdapter(MerovanDeviceCode code, const NetworkAdapterComponent& adapter,
                      std::string* text, DWORD capacity, const Deadline& deadline) {
  TcpipKey key;
  if (const DWORD error = OpenTcpipInterfaceKey(adapter, key)) return error;

  // The adapter's own address: the first IPv4 address of its interface.
  std::vector<platform::iphelper::Adapter> adapters;
  const DWORD listed = platform::iphelper::adapters(adapters);
  auto own = std::find_if(adapters.begin(), adapters.end(),
                          [&](const auto& a) { return a.index == key.interfaceIndex; });
  // A failed listing or an index missing from it both write the no-address text; the listing error
  // is returned when there is one, else kErrorFileNotFound.
  if (listed != 0 || own == adapters.end()) {
    put_text(text, capacity, kNoAddress);
    return listed != 0 ? listed : kErrorFileNotFound;
  }
  if (own->address == 0) return kErrorNotConnected;
  // own->address goes to dotted, which takes host order.
  const std::string hostAddressText = dotted(own->address);

  DWORD deviceAddress = 0;
  if (const DWORD error = GetMerovanIpAddress(code, &deviceAddress, nullptr)) {
    put_text(text, capacity, kNoAddress);
    return error;
  }
  // Any ARP failure here is not returned; the discovery path below decides.
  if (SendMerovanARP(hostAddressText, deviceAddress, deadline) == 0) {
    std::string answer;
    AddressToText(deviceAddress, &answer, 16);
    put_text(text, capacity, answer);
    return 0;
  }
  // The address the device reports about itself on its link, if it answers there.
  DWORD reported = 0;
  // A discovery failure, or an ARP failure of the reported address, is the result.
  DWORD error = FindOnAdapter(code, adapter, &reported, nullptr, deadline);
  if (error == 0) error = SendMerovanARP(hostAddressText, reported, deadline);
  if (error != 0) {
    put_text(text, capacity, kNoAddress);
    return error;
  }
  std::string answer;
  AddressToText(reported, &answer, 16);
  put_text(text, capacity, answer);
  return 0;
}

DWORD GetMerovanIpAddress(MerovanDeviceCode code, DWORD* address, DWORD* mask) {
  // For a USB kind, the code of the device as it is present replaces the given one, and that code
  // must still be a USB kind.
  if (IsUsbKind(DeviceKind(code))) {
    // The product under which the device is present decides.
    std::string id;
    CodeToDeviceId(code, id);
    code = DeviceIdToCode(id);
    if (!IsUsbKind(DeviceKind(code))) return kErrorInvalidParameter;
  }
  const DWORD kind = DeviceKind(code);
  // Applies to every code: only odd kinds 1 to 23 pass, so 3 passes while 4 and 25 are rejected.
  if (kind < 1 || kind > 23 || kind % 2 == 0) return kErrorInvalidParameter;
  const DWORD hi = (DeviceNumber(code) >> 8) & 0xFF;
  const DWORD lo = DeviceNumber(code) & 0xFF;
  if (address != nullptr) *address = network_order(10u << 24 | hi << 16 | lo << 8 | 1);
  if (mask != nullptr) *mask = network_order(0xFFFFFF00u);
  return 0;
}

DWORD FindNetworkInterfaceDeviceId(MerovanDeviceCode code, std::string* text, DWORD capacity) {
  devices::TreeSnapshot snapshot;
  std::string id;
  CodeToDeviceId(code, id);
  // Single-function kinds answer with the device's own identifier, without looking in the tree.
  if (IsSingleFunctionNetworkKind(DeviceKind(code))) {
    put_text(text, capacity, id);
    return 0;
  }
  auto device = devices::locate(id);
  if (!device) return kErrorNotFound;
  for (auto child = devices::first_child(*device); child; child = devices::next_sibling(*child)) {
    const std::string childId = fit_units(devices::instance_id(*child), 256);
    if (GetDeviceInterfaceKind(childId, 1) == NETWORK) {
      put_text(text, capacity, childId);
      return 0;
    }
  }
  return kErrorNotFound;
}

// The serial answer comes inside the snapshot's scope; the network address is read after that
// scope ends, so the ARP and discovery steps run without the snapshot.
DWORD GetMerovanInterfaceAddress(MerovanDeviceCode code, DWORD interfaceKind, std::string* text,
                                 DWORD capacity) {
  WriteLog(texts::kEntry, texts::kGetMerovanInterfaceAddress, code,
           GetInterfaceKindName(interfaceKind));
  std::string id;
  std::optional<DeviceNode> function;
  {
    devices::TreeSnapshot snapshot;
    std::string deviceId;
    CodeToDeviceId(code, deviceId);
    auto device = devices::locate(deviceId);
    if (!device) return kErrorNotFound;
    function = find_function(*device, interfaceKind, id);
    if (!function) return kErrorNotFound;
    if (interfaceKind != NETWORK) return serial_port(id, text, capacity);
  }
  return network_address(code, *function, id, text, capacity);
}

BOOL AddressToText(DWORD address, std::string* text, DWORD capacity) {
  const std::string dotted_text = dotted(host_order(address));
  if (dotted_text.size() + 1 > capacity) return 0;
  if (text != nullptr) *text = dotted_text;
  return 1;
}

}  // namespace merovan::coinstaller
