// The mode-change client: dials a Vantrel device's update service, writes the operating mode
// USE_SERIAL with a cleared TUC compatibility flag into its EEPROM, and asks it to reboot.
#pragma once

#include <chrono>
#include <string_view>

namespace vantrel::mode_change {

// Where and with what the client talks to the device.
struct ClientSettings {
  std::string_view clientControlAddr;  // device address
  std::string_view clientControlPort;  // device port
  std::string_view authorization;      // 6 characters; never printed or logged
  // How long each of SetEEPROM and Reboot may take, from its start to its reply.
  std::chrono::seconds callTimeout{30};
};

// Exit status of a run that ended with a fatal log line.
inline constexpr int kFatalExitStatus = 1;

// Runs the whole program: returns 0 on success. On failure it writes one critical line to
// standard error ("Error connecting to client", "Error setting mode" or "Error sending reboot
// request"; the underlying error is not shown) and returns kFatalExitStatus.
int mode_change_run(const ClientSettings& settings);

}  // namespace vantrel::mode_change
