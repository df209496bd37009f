// The device installation log. On Linux it is the system log: a line at the most detailed
// ("very verbose") level is written with priority LOG_DEBUG, so it is recorded only where the
// system log keeps debug messages (device_install_log.cpp). On Windows it is SetupAPI's text
// log of device installations, at very verbose level (device_install_log_setupapi.cpp).
#pragma once

#include <string_view>

namespace vantrel::coinstaller {

// Receives each log line with its syslog priority.
using DeviceInstallLogSink = void (*)(int priority, std::string_view line);

// Writes one line at very verbose level. The text is written as it stands: nothing in it is
// read as a format directive.
void write_device_install_log_very_verbose(std::string_view line);

#if !defined(_WIN32)
// Replaces where the lines go (for tests); nullptr restores the system log. Returns the sink
// that was in place. Not part of the library's exports.
DeviceInstallLogSink set_device_install_log_sink(DeviceInstallLogSink sink);
#endif

}  // namespace vantrel::coinstaller
