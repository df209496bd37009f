// The co-installer entry of libVantrelCoInstaller, called by the device installer while it
// installs a Vantrel device. When the device itself is installed it writes the line
// "VANT-A CoInstaller" to the device installation log; it never changes, vetoes or delays an
// installation.
#pragma once

#include <cstdint>

namespace vantrel::coinstaller {

// Device installation function codes (the first argument of the entry).
using DiFunction = std::uint32_t;
inline constexpr DiFunction DIF_SELECTDEVICE = 0x01;
inline constexpr DiFunction DIF_INSTALLDEVICE = 0x02;
inline constexpr DiFunction DIF_ASSIGNRESOURCES = 0x03;
inline constexpr DiFunction DIF_PROPERTIES = 0x04;
inline constexpr DiFunction DIF_REMOVE = 0x05;
inline constexpr DiFunction DIF_FIRSTTIMESETUP = 0x06;
inline constexpr DiFunction DIF_SELECTCLASSDRIVERS = 0x08;
inline constexpr DiFunction DIF_VALIDATECLASSDRIVERS = 0x09;
inline constexpr DiFunction DIF_INSTALLCLASSDRIVERS = 0x0A;
inline constexpr DiFunction DIF_CALCDISKSPACE = 0x0B;
inline constexpr DiFunction DIF_DESTROYPRIVATEDATA = 0x0C;
inline constexpr DiFunction DIF_DETECT = 0x0F;
inline constexpr DiFunction DIF_INSTALLWIZARD = 0x10;
inline constexpr DiFunction DIF_DESTROYWIZARDDATA = 0x11;
inline constexpr DiFunction DIF_PROPERTYCHANGE = 0x12;
inline constexpr DiFunction DIF_ENABLECLASS = 0x13;
inline constexpr DiFunction DIF_DETECTVERIFY = 0x14;
inline constexpr DiFunction DIF_INSTALLDEVICEFILES = 0x15;
inline constexpr DiFunction DIF_UNREMOVE = 0x16;
inline constexpr DiFunction DIF_SELECTBESTCOMPATDRV = 0x17;
inline constexpr DiFunction DIF_ALLOW_INSTALL = 0x18;
inline constexpr DiFunction DIF_REGISTERDEVICE = 0x19;
inline constexpr DiFunction DIF_NEWDEVICEWIZARD_PRESELECT = 0x1A;
inline constexpr DiFunction DIF_NEWDEVICEWIZARD_SELECT = 0x1B;
inline constexpr DiFunction DIF_NEWDEVICEWIZARD_PREANALYZE = 0x1C;
inline constexpr DiFunction DIF_NEWDEVICEWIZARD_POSTANALYZE = 0x1D;
inline constexpr DiFunction DIF_NEWDEVICEWIZARD_FINISHINSTALL = 0x1E;
inline constexpr DiFunction DIF_INSTALLINTERFACES = 0x20;
inline constexpr DiFunction DIF_DETECTCANCEL = 0x21;
inline constexpr DiFunction DIF_REGISTER_COINSTALLERS = 0x22;
inline constexpr DiFunction DIF_ADDPROPERTYPAGE_ADVANCED = 0x23;
inline constexpr DiFunction DIF_ADDPROPERTYPAGE_BASIC = 0x24;
inline constexpr DiFunction DIF_TROUBLESHOOTER = 0x26;
inline constexpr DiFunction DIF_POWERMESSAGEWAKE = 0x27;
inline constexpr DiFunction DIF_ADDREMOTEPROPERTYPAGE_ADVANCED = 0x28;
inline constexpr DiFunction DIF_UPDATEDRIVER_UI = 0x29;
inline constexpr DiFunction DIF_FINISHINSTALL_ACTION = 0x2A;

// The result of the entry: a Windows error code.
inline constexpr std::uint32_t NO_ERROR = 0;

// How the entry is exported and called: by name with the platform's standard calling
// convention on Windows (a 32-bit DLL), with default visibility elsewhere.
#if defined(_WIN32)
#define VANTREL_COINSTALLER_API
#define VANTREL_COINSTALLER_CALL __stdcall
#else
#define VANTREL_COINSTALLER_API __attribute__((visibility("default")))
#define VANTREL_COINSTALLER_CALL
#endif

// Handles the device installer passes; the entry uses none of them.
using HDEVINFO = void*;
struct SP_DEVINFO_DATA;
struct COINSTALLER_CONTEXT_DATA;

// The line that marks an installation of a Vantrel device in the device installation log.
inline constexpr const char* kInstallLogLine = "VANT-A CoInstaller";

}  // namespace vantrel::coinstaller

// The co-installer entry, exported under this plain name (undecorated in the DLL too); the
// device's installation file names it. Returns NO_ERROR for every install function, so no
// post-processing call is requested.
extern "C" VANTREL_COINSTALLER_API std::uint32_t VANTREL_COINSTALLER_CALL VantrelCoDeviceInstall(
    vantrel::coinstaller::DiFunction installFunction, vantrel::coinstaller::HDEVINFO deviceInfoSet,
    vantrel::coinstaller::SP_DEVINFO_DATA* deviceInfoData,
    vantrel::coinstaller::COINSTALLER_CONTEXT_DATA* context);
