// Network configuration of one interface: a fixed IPv4 address, the protocols bound to it,
// its administrative state, and taking it over from the network managers that would undo a
// fixed configuration, all under a system-wide configuration lock.
//
// Interfaces are those of the calling thread's network namespace, named as the kernel names
// them. The lock is a file (a setting) locked with flock and holding its holder's
// description; it serialises every program of this library that changes the configuration.
// Protocol switches are the interface's sysctl files under a root that is a setting. Results
// are system error numbers (0 for success).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merovan/win_types.h"

namespace merovan::platform::netcfg {

struct Settings {
  std::string lock_path = "/run/merovan/netcfg.lock";
  std::string sysctl_root = "/proc/sys";
  // NetworkManager is asked to leave an interface alone when this directory exists.
  std::string networkmanager_run_dir = "/run/NetworkManager";
  // systemd-networkd: its per-interface state files, and where runtime configuration goes.
  std::string networkd_state_dir = "/run/systemd/netif/links";
  std::string networkd_config_dir = "/run/systemd/network";
};
Settings settings();
void set_settings(const Settings& settings);

// The system-wide configuration lock. Released when the object goes.
class ConfigurationLock {
 public:
  enum class Result {
    Acquired,
    HeldByAnother,  // still held by another client when the time was up; holder names it
    AccessDenied,   // this process may not take the lock
    Failed,         // the lock file could not be used
  };
  ConfigurationLock() = default;
  ~ConfigurationLock() { release(); }
  ConfigurationLock(const ConfigurationLock&) = delete;
  ConfigurationLock& operator=(const ConfigurationLock&) = delete;

  // Waits up to timeout_ms for the lock; the holder's description is `client` from then on.
  Result acquire(DWORD timeout_ms, const std::string& client, std::string& holder);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// 0 when the interface exists, else ERROR_FILE_NOT_FOUND (or another error).
DWORD check_interface(const std::string& name);

// Brings the interface up (enabled) or down.
DWORD set_interface_up(const std::string& name, bool up);

// Gives the interface exactly one IPv4 address: address/prefix with its subnet's broadcast
// address; every other IPv4 address of the interface is removed. A mask that is not a run of
// leading ones gives ERROR_INVALID_PARAMETER.
DWORD set_ipv4_address(const std::string& name, std::uint32_t address, std::uint32_t mask);

// The interface's first IPv4 address and its mask; false when it has none.
bool current_ipv4(const std::string& name, std::uint32_t& address, std::uint32_t& mask);

// The protocols bound to the interface: "ms_tcpip" (IPv4, always bound) and "ms_tcpip6"
// (IPv6, bound where the kernel offers IPv6 on it), each with its display name and whether
// it is enabled.
struct Binding {
  std::string component;
  std::string display_name;
  bool enabled = false;
};
DWORD protocol_bindings(const std::string& name, std::vector<Binding>& out);
// Switches one protocol off on the interface. IPv4 cannot be switched off
// (ERROR_NOT_SUPPORTED); an unknown component gives ERROR_FILE_NOT_FOUND.
DWORD disable_binding(const std::string& name, const std::string& component);

// Makes NetworkManager and systemd-networkd leave the interface to this library when they
// manage it: NetworkManager is told to unmanage it (nmcli), systemd-networkd gets a runtime
// configuration file that marks it unmanaged and reloads (networkctl). Both programs are
// taken from PATH. 0 when nothing manages it or the hand-over succeeded.
DWORD take_over_from_managers(const std::string& name);

}  // namespace merovan::platform::netcfg
