// The device co-installer entry of libMerovanCoInstaller.
//
// The device installer calls CoDeviceInstall for a device being installed, once before the
// installation (PostProcessing 0) and, when the first call asks for it, once afterwards
// (PostProcessing 1). Before: PC Cards of the family get their power management switched on.
// After: when the device is a function of a USB device of the family with a network function,
// the host's adapter of that device is given its fixed address and the device is waited for.
// On Linux the installer is the program merovan-coinstall, started for each such device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "merovan/api.h"
#include "merovan/win_types.h"

// A device set (a list of device nodes) of the platform's device installer.
using HDEVINFO = HANDLE;

// One entry of a device set: DevInst is the entry's position in its set.
struct SP_DEVINFO_DATA {
  DWORD cbSize;  // 32
  BYTE ClassGuid[16];
  DWORD DevInst;
  std::uint64_t Reserved;
};
static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(offsetof(SP_DEVINFO_DATA, DevInst) == 20);

struct COINSTALLER_CONTEXT_DATA {
  BOOL PostProcessing;  // 0 before the installation, 1 on the call made after it
  DWORD InstallResult;
  void* PrivateData;
};

// Install function codes; only DIF_INSTALLDEVICE is acted on.
inline constexpr DWORD DIF_INSTALLDEVICE = 2;
// The result that asks for the second call after the installation.
inline constexpr DWORD ERROR_DI_POSTPROCESSING_REQUIRED = 0xE0000226;

// 0, ERROR_DI_POSTPROCESSING_REQUIRED on a first call, or 1168 when a device of the family
// listed by the enumeration cannot be found any more.
extern "C" MEROVAN_API DWORD CoDeviceInstall(DWORD installFunction, HDEVINFO deviceSet,
                                             SP_DEVINFO_DATA* deviceEntry,
                                             COINSTALLER_CONTEXT_DATA* context);
