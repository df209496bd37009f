#include "device_install_log.h"

#include <syslog.h>

#include <atomic>

namespace vantrel::coinstaller {
namespace {

// The library links only the C run time, so nothing here may need the C++ one.
void write_to_system_log(int priority, std::string_view line) {
  syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
}

std::atomic<DeviceInstallLogSink> g_sink{&write_to_system_log};

}  // namespace

void write_device_install_log_very_verbose(std::string_view line) {
  g_sink.load()(LOG_DEBUG, line);
}

DeviceInstallLogSink set_device_install_log_sink(DeviceInstallLogSink sink) {
  return g_sink.exchange(sink != nullptr ? sink : &write_to_system_log);
}

}  // namespace vantrel::coinstaller
