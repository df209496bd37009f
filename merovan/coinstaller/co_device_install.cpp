// The co-installer entry: before a device is installed, the family's PC Cards get their power
// management; after it, a device that is a function (or the whole) of a USB device of the
// family with a network function gets its host adapter configured.
#include "merovan/coinstaller.h"
#include "merovan/coinstaller/auto_configure.h"
#include "merovan/coinstaller/coinstaller_results.h"
#include "merovan/coinstaller/connected_devices.h"
#include "merovan/coinstaller/unit_text.h"
#include "merovan/platform/devices.h"

namespace {

namespace devices = merovan::platform::devices;
using namespace merovan::coinstaller;

constexpr DWORD kCodeCapacity = 64;

thread_local std::optional<DWORD> t_lastConfiguration;

// Whether the installed device is the device of the code or one of its functions: the walk
// goes from the device's first child (or the device itself when it has none) through that
// node's siblings.
bool is_function_of(const devices::DeviceNode& device, const std::string& installedId) {
  std::optional<devices::DeviceNode> node = devices::first_child(device);
  if (!node) node = device;
  for (; node; node = devices::next_sibling(*node))
    if (equal_ignoring_case(fit_units(devices::instance_id(*node), 256), installedId)) return true;
  return false;
}

}  // namespace

std::optional<DWORD> merovan::coinstaller::LastAutoConfiguration() { return t_lastConfiguration; }

extern "C" DWORD CoDeviceInstall(DWORD installFunction, HDEVINFO deviceSet,
                                 SP_DEVINFO_DATA* deviceEntry, COINSTALLER_CONTEXT_DATA* context) {
  t_lastConfiguration.reset();
  if (installFunction != DIF_INSTALLDEVICE) return 0;
  devices::DeviceNode installed;
  if (deviceEntry == nullptr || context == nullptr ||
      !devices::device_set_member(deviceSet, deviceEntry->DevInst, installed))
    return 0;
  const std::string installedId = fit_units(devices::instance_id(installed), 256);
  if (installedId.empty()) return 0;

  // The enumeration and the walks see one reading of the device tree; the configuration,
  // which waits for the device, reads afresh.
  std::optional<MerovanDeviceCode> toConfigure;
  {
    devices::TreeSnapshot snapshot;
    MerovanDeviceCode codes[kCodeCapacity];
    DWORD count = kCodeCapacity;
    if (GetConnectedMerovans(codes, &count) != 0) return 0;
    for (DWORD i = 0; i < count && i < kCodeCapacity && !toConfigure; ++i) {
      const DWORD kind = DeviceKind(codes[i]);
      const bool networkKind = kind == 1 || kind == 3 || kind == 5 || kind == 7;
      if (networkKind && context->PostProcessing == 1) {
        std::string id;
        CodeToDeviceId(codes[i], id);
        auto device = devices::locate(id);
        if (!device) return kErrorNotFound;
        if (is_function_of(*device, installedId)) toConfigure = codes[i];
      } else if (kind == kKindPcCard && context->PostProcessing == 0) {
        ApplyPcmciaPowerManagement();
      }
    }
  }
  if (toConfigure) {
    t_lastConfiguration = AutoConfigureNetworkAdapter(*toConfigure);
    return 0;
  }
  return context->PostProcessing != 0 ? 0 : kErrorPostProcessingRequired;
}
