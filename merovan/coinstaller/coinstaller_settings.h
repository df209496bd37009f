// Settings of the co-installer: the list file, the waits of enumeration, discovery, ARP and
// auto-configuration, and the hardware address prefix of the family's devices. The defaults
// are the system's; tests shorten the waits.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "merovan/win_types.h"

namespace merovan::coinstaller {

// The environment variable that may set the hardware address prefix ("02:4D:56").
inline constexpr const char* kHardwarePrefixVariable = "MEROVAN_HARDWARE_PREFIX";

struct CoinstallerSettings {
  // The list file of network devices; empty: "Merovans.lst" beside the running program.
  std::string listFile;
  DWORD hostLookupMs = 400;       // per host name of the list file
  DWORD listReplyWindowMs = 500;  // replies to the list file's probes
  DWORD listReplyWaitMs = 250;    // one readiness wait within that window
  DWORD discoveryPauseMs = 500;   // between the two discovery requests of an adapter
  DWORD discoveryWindowMs = 300;  // collection of discovery replies
  DWORD arpTimeoutMs = 3000;      // one ARP request
  DWORD arpRetryPauseMs = 500;    // after a failed ARP request
  DWORD answerWaitMs = 10000;     // for the device to answer after a configuration
  DWORD answerPollMs = 50;        // between two checks within that wait
  DWORD lockAttemptMs = 5000;     // one attempt at the configuration lock
  // First three bytes of the hardware address of every device of the family.
  std::array<std::uint8_t, 3> hardwarePrefix{0x02, 0x4D, 0x56};
};

// The settings in force. The hardware prefix is read from MEROVAN_HARDWARE_PREFIX on first
// use when that variable holds three hexadecimal bytes.
CoinstallerSettings coinstaller_settings();
void set_coinstaller_settings(const CoinstallerSettings& settings);

// Parses "02:4D:56" (':' or '-' between the bytes); false when the text is not three bytes.
bool parse_hardware_prefix(const std::string& text, std::array<std::uint8_t, 3>& prefix);

}  // namespace merovan::coinstaller
