// How the enumeration and the adapter configuration find present devices.
#include "merovan/coinstaller/device_lookup.h"

#include "merovan/coinstaller/coinstaller_texts.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/log.h"

namespace merovan::coinstaller {

namespace devices = platform::devices;

BOOL EnumerateMatchingDevices(const std::vector<std::string>& patterns,
                              std::vector<DeviceNode>& list) {
  devices::TreeSnapshot snapshot;
  list.clear();
  for (const std::string& pattern : patterns) {
    std::vector<DeviceNode> found;
    if (devices::present_devices(pattern, found) == 0 && !found.empty()) {
      list.insert(list.end(), found.begin(), found.end());
      continue;
    }
    // The broad query: everything under the enumerator whose identifier begins with the
    // pattern (function nodes of a composite device included).
    std::string enumerator = fit_units(pattern, 16);
    enumerator = enumerator.substr(0, enumerator.find('\\'));
    const DWORD error = devices::present_devices(enumerator, found);
    if (error != 0) {
      WriteLog(texts::kDetail, texts::kAlsoFailedBroadQuery, error);
      continue;
    }
    for (const auto& node : found)
      if (starts_with_ignoring_case(fit_units(devices::instance_id(node), 200), pattern))
        list.push_back(node);
  }
  return list.empty() ? 0 : 1;
}

BOOL FindPresentDevice(const std::string& instanceId, DeviceNode* node) {
  devices::TreeSnapshot snapshot;
  if (starts_with_ignoring_case(instanceId, "usb\\")) {
    if (auto found = devices::locate(instanceId)) {
      if (node != nullptr) *node = *found;
      return 1;
    }
    // A function of a composite device: look among the functions of its product.
    std::string parent = fit_units(instanceId, 256);
    const auto cut = parent.rfind('\\');
    if (cut == std::string::npos) return 0;
    parent.resize(cut);
    if (parent.find("MI_0") == std::string::npos) return 0;
    std::vector<DeviceNode> functions;
    if (devices::present_devices(parent, functions) != 0) return 0;
    for (const auto& function : functions) {
      if (equal_ignoring_case(devices::instance_id(function), instanceId)) {
        if (node != nullptr) *node = function;
        return 1;
      }
    }
    return 0;
  }
  std::vector<DeviceNode> list;
  if (!EnumerateMatchingDevices({instanceId}, list)) return 0;
  if (node != nullptr) *node = list.front();
  return 1;
}

}  // namespace merovan::coinstaller
