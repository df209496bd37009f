// vantrel-mode-change: switches a Vantrel device into serial mode and reboots it.
// Takes no arguments; the device address, port and authorization are fixed at build time.
#include "mode_change_client.h"
#include "mode_change_settings.h"

int main() {
  namespace settings = vantrel::mode_change::build_settings;
  return vantrel::mode_change::mode_change_run({
      .clientControlAddr = settings::clientControlAddr,
      .clientControlPort = settings::clientControlPort,
      .authorization = settings::authorization,
      .callTimeout = std::chrono::seconds(settings::callTimeoutSeconds),
  });
}
