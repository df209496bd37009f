// merovan-coinstall: runs the two passes of the Merovan co-installer (CoDeviceInstall) for one
// device, the way a device installer calls a co-installer: once before the installation and,
// when asked, once after it. systemd starts it (merovan-coinstall@.service) for the udev rule
// in packaging/, so the waits of the second pass never hold up udev.
//
//   merovan-coinstall net-<interface index>     a network function that has appeared
//   merovan-coinstall pcmcia-<bus name>         a PC Card of the family
//
// Exit status: 0 when both passes did their work (a device's adapter configured, or nothing
// to configure), 1 when a pass or the adapter's configuration failed, 2 when the event names
// no device. Each outcome is one line on standard error, which the unit's journal keeps.
#include <net/if.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "command_line.h"
#include "merovan/coinstaller.h"
#include "merovan/coinstaller/adapter_config.h"
#include "merovan/coinstaller/auto_configure.h"
#include "merovan/coinstaller/configuration_outcome.h"
#include "merovan/log.h"
#include "merovan/platform/devices.h"
#include "merovan/platform/netcfg.h"
#include "merovan/platform/sync.h"

namespace {

namespace devices = merovan::platform::devices;

// The device node an event names.
std::optional<devices::DeviceNode> node_of_event(const std::string& event) {
  if (event.rfind("net-", 0) == 0) {
    char* end = nullptr;
    const unsigned long index = std::strtoul(event.c_str() + 4, &end, 10);
    char name[IF_NAMESIZE] = {};
    if (*end != '\0' || index == 0 ||
        ::if_indextoname(static_cast<unsigned>(index), name) == nullptr)
      return std::nullopt;
    std::vector<devices::NetworkAdapter> adapters;
    devices::network_adapters(adapters);
    for (const auto& adapter : adapters)
      if (adapter.interface_name == name) return adapter.node;
    return std::nullopt;
  }
  if (event.rfind("pcmcia-", 0) == 0 && event.find('/') == std::string::npos)
    return devices::node_of_path("bus/pcmcia/devices/" + event.substr(7));
  return std::nullopt;
}

// Puts the configuration lock, the sysctl tree and the network managers' run directories
// under root, as a test needs.
void place_run_files(const std::string& root) {
  merovan::platform::netcfg::Settings s;
  s.lock_path = root + "/run/merovan/netcfg.lock";
  s.sysctl_root = root + "/proc/sys";
  s.networkmanager_run_dir = root + "/run/NetworkManager";
  s.networkd_state_dir = root + "/run/systemd/netif/links";
  s.networkd_config_dir = root + "/run/systemd/network";
  merovan::platform::netcfg::set_settings(s);
}

DWORD pass(HDEVINFO set, BOOL postProcessing) {
  SP_DEVINFO_DATA entry{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  COINSTALLER_CONTEXT_DATA context{postProcessing, 0, nullptr};
  return CoDeviceInstall(DIF_INSTALLDEVICE, set, &entry, &context);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Runs the Merovan co-installer for one device, as the device installer would: systemd\n"
      "starts it (merovan-coinstall@.service) for the udev rule of the family's devices."};
  merovan::cli::prepare(app, "merovan-coinstall",
                        "  merovan-coinstall net-7           the network function with interface index 7\n"
                        "  merovan-coinstall -v pcmcia-0.0   a PC Card, with the co-installer's log\n"
                        "Exit status: 2 for a usage error or an event that names no device.");
  std::string event, sysfs, runRoot;
  bool verbose = false;
  app.add_option("event", event, "net-<interface index> or pcmcia-<bus name>")
      ->type_name("EVENT")
      ->required()
      ->check(merovan::cli::non_empty());
  app.add_flag("-v,--verbose", verbose, "write the co-installer's log to standard error");
  app.add_option("--sysfs", sysfs, "the sysfs tree to read (default /sys)")
      ->group("")
      ->check(merovan::cli::existing_directory());
  app.add_option("--run-root", runRoot, "the lock, sysctl and managers' files under this root")
      ->group("");
  bool parsed = false;
  const int status = merovan::cli::run(app, argc, argv, [&] {
    parsed = true;
    return 0;
  });
  if (!parsed) return status;

  if (!sysfs.empty()) devices::set_sysfs_root(sysfs);
  if (!runRoot.empty()) place_run_files(runRoot);
  if (verbose) SetVerbosity(5);
  const auto node = node_of_event(event);
  if (!node) {
    std::fprintf(stderr, "merovan-coinstall: %s names no device of this system\n", event.c_str());
    return 2;
  }
  const std::string id = devices::instance_id(*node);
  const HANDLE set = devices::create_device_set({*node});
  const DWORD first = pass(set, 0);
  std::fprintf(stderr, "merovan-coinstall: %s: first pass %08x\n", id.c_str(), first);
  bool failed = first != 0 && first != ERROR_DI_POSTPROCESSING_REQUIRED;
  if (first == ERROR_DI_POSTPROCESSING_REQUIRED) {
    const DWORD second = pass(set, 1);
    std::fprintf(stderr, "merovan-coinstall: %s: second pass %u\n", id.c_str(), second);
    failed = failed || second != 0;
    if (const auto configured = merovan::coinstaller::LastAutoConfiguration()) {
      if (*configured == 0) {
        std::fprintf(stderr, "merovan-coinstall: %s: the device answers on its network function\n",
                     id.c_str());
      } else {
        const std::string cause = merovan::coinstaller::DescribeConfigurationResult(
            *configured, merovan::coinstaller::LastConfigurationNote());
        std::fprintf(stderr,
                     "merovan-coinstall: %s: the network adapter was not configured: %s "
                     "(error %u)\n",
                     id.c_str(), cause.c_str(), *configured);
        failed = true;
      }
    }
  }
  merovan::platform::close_handle(set);
  return failed ? 1 : 0;
}
