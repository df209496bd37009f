// Network configuration of one interface: a fixed IPv4 address, the protocols bound to it,
// its administrative state, and taking it over from the network managers that would undo a
// fixed configuration, all under a system-wide configuration lock.
//
// Interfaces are those of the calling thread's network namespace and are named by their
// interface index, which stays with an interface while it exists (a rename keeps it, a re-plug
// gives a new one), so a caller that resolved an interface once keeps acting on that one.
// Names are looked up from the index where a tool or a file needs one. The lock is a file (a
// setting) locked with flock and holding its holder's description; it serialises every
// program of this library that changes the configuration. Protocol switches are the
// interface's sysctl files under a root that is a setting. Results are system error numbers
// (0 for success).
#pragma once

#include <cstdint>
#include <optional>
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
//
// The lock file lives in a directory of mode 0755 and has mode 0600, so only its owner (root)
// can open it and hold the lock; a directory or file that others could have placed or may
// write to is refused (a directory of our own with a wider mode is put back to 0755, a file
// of our own to 0600). The file must be a regular file owned by root or by the calling user.
class ConfigurationLock {
 public:
  enum class Result {
    Acquired,
    HeldByAnother,  // still held by another client when the time was up; holder names it
    AccessDenied,   // this process may not take the lock
    Failed,         // the lock file could not be used; problem() says why
  };
  ConfigurationLock() = default;
  ~ConfigurationLock() { release(); }
  ConfigurationLock(const ConfigurationLock&) = delete;
  ConfigurationLock& operator=(const ConfigurationLock&) = delete;

  // Waits up to timeout_ms for the lock; the holder's description is `client` from then on.
  // A holder that left no description is named by its process ("process 1234 (name)").
  Result acquire(DWORD timeout_ms, const std::string& client, std::string& holder);
  void release();
  bool held() const { return fd_ >= 0; }
  // Why the last acquire did not succeed, for people ("" when it did).
  const std::string& problem() const { return problem_; }

 private:
  int fd_ = -1;
  std::string problem_;
};

// The index of the interface that has this name now; ERROR_FILE_NOT_FOUND when none has.
DWORD interface_index(const std::string& name, std::uint32_t& index);
// The name of the interface with this index now.
DWORD interface_name(std::uint32_t index, std::string& name);

// 0 when the interface exists, else ERROR_FILE_NOT_FOUND (or another error).
DWORD check_interface(std::uint32_t index);

// Brings the interface up (enabled) or down.
DWORD set_interface_up(std::uint32_t index, bool up);

// Gives the interface exactly one IPv4 address: address/prefix with its subnet's broadcast
// address; every other IPv4 address of the interface is removed. A mask that is not a run of
// leading ones gives ERROR_INVALID_PARAMETER.
DWORD set_ipv4_address(std::uint32_t index, std::uint32_t address, std::uint32_t mask);

// The interface's first IPv4 address and its mask; false when it has none.
bool current_ipv4(std::uint32_t index, std::uint32_t& address, std::uint32_t& mask);

// What a configuration changes on an interface, as it was at one moment: the administrative
// state, every IPv4 address with its attributes, and the IPv6 switch.
struct Ipv4Entry {
  std::uint32_t address = 0;
  std::uint32_t peer = 0;       // the far end of a point-to-point address, else 0
  std::uint32_t broadcast = 0;  // 0 when the address has none
  int prefix = 0;
  int scope = 0;
  std::uint32_t flags = 0;
  std::string label;
  // Seconds left; 0xFFFFFFFF is forever (a lease has less).
  std::uint32_t valid_lifetime = 0xFFFFFFFFu;
  std::uint32_t preferred_lifetime = 0xFFFFFFFFu;
};
struct InterfaceState {
  bool up = false;
  std::vector<Ipv4Entry> ipv4;
  std::optional<std::string> ipv6_switch;  // the content of disable_ipv6, when there is one
};
DWORD save_state(std::uint32_t index, InterfaceState& state);
// Puts the interface back into the saved state: addresses that were not there go, those that
// were come back (a lease with the lifetime it had left), then the IPv6 switch and the
// administrative state. Every step is tried; the first error is returned.
DWORD restore_state(std::uint32_t index, const InterfaceState& state);

// The protocols bound to the interface: "ms_tcpip" (IPv4, always bound) and "ms_tcpip6"
// (IPv6, bound where the kernel offers IPv6 on it), each with its display name and whether
// it is enabled.
struct Binding {
  std::string component;
  std::string display_name;
  bool enabled = false;
};
DWORD protocol_bindings(std::uint32_t index, std::vector<Binding>& out);
// Switches one protocol off on the interface. IPv4 cannot be switched off
// (ERROR_NOT_SUPPORTED); an unknown component gives ERROR_FILE_NOT_FOUND.
DWORD disable_binding(std::uint32_t index, const std::string& component);

// What a hand-over did that can be undone: the runtime file written for systemd-networkd.
struct HandOver {
  std::string networkd_file;
};

// Makes NetworkManager and systemd-networkd leave the interface to this library when they
// manage it: NetworkManager is told to unmanage it (nmcli; a device NetworkManager does not
// know, or NetworkManager not running, leaves nothing to hand over), systemd-networkd gets a
// runtime configuration file that marks it unmanaged and reloads (networkctl). Both programs
// are taken from PATH. 0 when nothing manages it or the hand-over succeeded; when it fails,
// the runtime file is gone again and `done` is empty.
DWORD take_over_from_managers(std::uint32_t index, HandOver& done);
// Undoes what the hand-over did: the runtime file goes and systemd-networkd reloads.
void give_back_to_managers(const HandOver& done);

}  // namespace merovan::platform::netcfg
