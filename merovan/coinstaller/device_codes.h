// Device codes: the 32-bit name of one attached device of the family (a kind byte and a
// 24-bit number), the mapping between codes and device instance identifiers, and the
// functions (interface kinds) of a device's nodes.
//
//   kind 0x00-0x17  USB device with that product ID      number: its serial number
//   kind 0x7F       USB vendor 0x22FD, product 0x0002     number: index into the serial texts
//   kind 0xDB       network device of the list file       number: its line
//   kind 0xFC/0xFD  USB products 0x0901/0x0801            number: its serial number
//   kind 0xFE       the PCI device                        number: 0
//   kind 0xFF       the PC Card                           number: its instance number
#pragma once

#include <string>

#include "merovan/win_types.h"

namespace merovan::coinstaller {

using MerovanDeviceCode = DWORD;

constexpr DWORD DeviceKind(MerovanDeviceCode code) { return code >> 24; }
constexpr DWORD DeviceNumber(MerovanDeviceCode code) { return code & 0xFFFFFF; }

inline constexpr DWORD kKindSerialText = 0x7F;
inline constexpr DWORD kKindListed = 0xDB;
inline constexpr DWORD kKindUsb0901 = 0xFC;
inline constexpr DWORD kKindUsb0801 = 0xFD;
inline constexpr DWORD kKindPci = 0xFE;
inline constexpr DWORD kKindPcCard = 0xFF;

// One bit per function of a device.
enum InterfaceKind : DWORD {
  DEFAULT = 0,
  SERIALHOST = 1,
  SERIALCH1 = 2,
  SERIALCH2 = 4,
  SERIALDEBUG = 8,
  NETWORK = 16,
  PPP = 32,
};
inline constexpr DWORD kNoFunction = 0xFFFFFFFF;

// The code of an instance identifier (of a device, or of a function node, whose code is that
// of its composite device); 0 for anything not of the family. A kind-0x7F code enters the
// device's serial text into the process-wide serial text table (two entries).
MerovanDeviceCode DeviceIdToCode(const std::string& instanceId);

// The instance identifier of a code (at most 255 units): the product under which the device is
// present, or the code's own identifier when none is; empty for kinds without identifiers.
void CodeToDeviceId(MerovanDeviceCode code, std::string& text);

// The function of one node (InterfaceKind), or kNoFunction. With checkDialUp 1 a serial host
// function that carries an active dial-up connection is PPP.
DWORD GetDeviceInterfaceKind(const std::string& instanceId, BOOL checkDialUp);

// "DEFAULT", "SERIALHOST", ... "PPP", or "UNKNOWN".
const char16_t* GetInterfaceKindName(DWORD kind);

// Empties the serial text table (the texts stay, the count is 0); done by every enumeration.
void ResetSerialTextTable();

}  // namespace merovan::coinstaller
