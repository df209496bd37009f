// The device installation log on Windows: SetupAPI's text log of device installations.
#include <windows.h>

#include "device_install_log.h"

namespace {

// SetupAPI's text log interface. The mingw-w64 headers of some distributions do not declare it,
// though their setupapi import library carries the function; these are the platform's values.
// The function takes a variable argument list (C calling convention); the import library names
// it with the decoration of a 0-byte standard call, hence the explicit symbol name.
using SP_LOG_TOKEN = DWORDLONG;
constexpr SP_LOG_TOKEN LOGTOKEN_SETUPAPI_DEVLOG = 3;
constexpr DWORD TXTLOG_DEVINST = 0x00000001;
constexpr DWORD TXTLOG_VERY_VERBOSE = 7;

extern "C" void __cdecl SetupWriteTextLog(SP_LOG_TOKEN LogToken, DWORD Category, DWORD Flags,
                                          PCSTR MessageStr, ...) __asm__("_SetupWriteTextLog@0");

}  // namespace

namespace vantrel::coinstaller {

void write_device_install_log_very_verbose(std::string_view line) {
  // The fixed line holds no format directive and is written as the format itself; any other
  // text goes through "%s" so that nothing in it is read as one.
  const bool plain = line.find('%') == std::string_view::npos && line.find('\0') == line.npos;
  char text[256];
  if (plain && line.size() < sizeof text) {
    line.copy(text, line.size());
    text[line.size()] = '\0';
    SetupWriteTextLog(LOGTOKEN_SETUPAPI_DEVLOG, TXTLOG_DEVINST, TXTLOG_VERY_VERBOSE, text);
  } else {
    SetupWriteTextLog(LOGTOKEN_SETUPAPI_DEVLOG, TXTLOG_DEVINST, TXTLOG_VERY_VERBOSE, "%.*s",
                      static_cast<int>(line.size()), line.data());
  }
}

}  // namespace vantrel::coinstaller
