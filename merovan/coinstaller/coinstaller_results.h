// The results of the co-installer's routines: the system's error numbers that they return.
#pragma once

#include "merovan/win_types.h"

namespace merovan::coinstaller {

inline constexpr DWORD kSuccess = 0;
inline constexpr DWORD kErrorFileNotFound = 2;
inline constexpr DWORD kErrorInvalidHandle = 6;
inline constexpr DWORD kErrorGenFailure = 31;          // nothing made the device answer
inline constexpr DWORD kErrorBadNetName = 67;          // no ARP answer
inline constexpr DWORD kErrorInvalidParameter = 87;    // no address rule, bad argument
inline constexpr DWORD kErrorLockFailed = 167;         // configuration lock not obtained
inline constexpr DWORD kErrorMoreData = 234;           // text longer than the buffer
inline constexpr DWORD kErrorInvalidAddress = 487;     // address unusable or not convertible
inline constexpr DWORD kErrorNoNetCfg = 632;           // configuration interface unavailable
inline constexpr DWORD kErrorExtraProtocols = 731;     // a protocol could not be unbound
inline constexpr DWORD kErrorNotFound = 1168;          // device, function or adapter not found
inline constexpr DWORD kErrorNetCfgInitialize = 1208;  // configuration not readable
inline constexpr DWORD kErrorNotConnected = 2250;      // adapter disabled or without address
inline constexpr DWORD kErrorDeviceInUse = 2404;       // configuration could not be applied
// Asks the device installer for a second call once the device is installed.
inline constexpr DWORD kErrorPostProcessingRequired = 0xE0000226;

}  // namespace merovan::coinstaller
