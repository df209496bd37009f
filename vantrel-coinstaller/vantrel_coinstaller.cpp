/*
 * Writes one line to the device installation log when the device itself is installed, and reports
 * success for every install function.
 */
#include "device_install_log.h"
#include "vantrel/coinstaller.h"

using namespace vantrel::coinstaller;

extern "C" std::uint32_t VANTREL_COINSTALLER_CALL
VantrelCoDeviceInstall(DiFunction installFunction, HDEVINFO /*deviceInfoSet*/,
                       SP_DEVINFO_DATA* /*deviceInfoData*/, COINSTALLER_CONTEXT_DATA* /*context*/) {
  if (installFunction == DIF_INSTALLDEVICE) {
    write_device_install_log_very_verbose(kInstallLogLine);
  }
  return NO_ERROR;
}
