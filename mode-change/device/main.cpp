// vantrel-update-service: hosts the update service on the device.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "authorization_source.h"
#include "command_line.h"
#include "service_impl.h"
#include "service_log.h"
#include "update_server.h"

namespace {

// The deadline given to the server's Shutdown for calls still in progress after a stop signal.
constexpr std::chrono::seconds kShutdownGrace{5};

}  // namespace

int main(int argc, char** argv) {
  using vantrel::update::serviceLog;
  vantrel::update::ServiceSettings settings;
  std::string listenAddress = "0.0.0.0:8888";
  std::string authFile = "/etc/vantrel/update-service.auth";
  // The default limit in whole MiB, shown in the option's help text; the value is converted back
  // to bytes once parsing succeeds.
  std::size_t maxReceiveMiB = settings.maxReceiveBytes / (1024 * 1024);

  CLI::App app{"The update service of a Vantrel device (gRPC service.UpdateService): firmware\n"
               "bundle upload and installation, EEPROM access, boot modes, system information\n"
               "and reboot. Logs go to standard error, one line per event."};
  const auto text = [](const std::filesystem::path& value) { return value.string(); };
  merovan::cli::prepare(
      app, "vantrel-update-service",
      "  VANTREL_AUTHORIZATION=abc123 vantrel-update-service --listen 127.0.0.1:8888 \\\n"
      "      --work-dir /tmp/vantrel --eeprom-file /tmp/vantrel/eeprom.bin\n"
      "  vantrel-update-service --listen 0.0.0.0:8888 --work-dir /var/lib/vantrel-update\n"
      "SIGINT or SIGTERM stop it with status 0. Exit status 1: it could not start (no valid\n"
      "authorization, the address cannot be listened on); 2: usage error.");
  app.add_option("--listen", listenAddress, "address:port to listen on (default 0.0.0.0:8888)")
      ->type_name("ADDRESS:PORT")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            const auto colon = value.rfind(':');
            std::string port = colon == std::string::npos ? "" : value.substr(colon + 1);
            if (colon == std::string::npos || colon == 0 ||
                !merovan::cli::number(0, 65535)(port).empty())
              return "'" + value + "' is not ADDRESS:PORT (e.g. 0.0.0.0:8888, port 0 to 65535)";
            return {};
          },
          ""));
  // The directory must exist at parse time because the process later changes into it.
  app.add_option("--work-dir", settings.workDirectory,
                 "working directory of tmp-bundle, tmp-boot and uploaded bundles (default " +
                     text(settings.workDirectory) + ")")
      ->type_name("DIR")
      ->check(merovan::cli::existing_directory());
  app.add_option("--eeprom-file", settings.eepromFile,
                 "EEPROM image file (default " + text(settings.eepromFile) + ")")
      ->type_name("FILE")
      ->check(merovan::cli::non_empty());
  app.add_option("--boot-device", settings.bootDevice,
                 "boot partition block device (default " + text(settings.bootDevice) + ")")
      ->type_name("DEVICE")
      ->check(merovan::cli::non_empty());
  app.add_option("--version-file", settings.versionFile,
                 "system version file (default " + text(settings.versionFile) + ")")
      ->type_name("FILE")
      ->check(merovan::cli::non_empty());
  app.add_option("--services-dir", settings.servicesDirectory,
                 "directory of the device services (default " + text(settings.servicesDirectory) +
                     ")")
      ->type_name("DIR")
      ->check(merovan::cli::non_empty());
  app.add_option("--diag-script", settings.diagnosticScript,
                 "diagnostic script (default " + text(settings.diagnosticScript) + ")")
      ->type_name("FILE")
      ->check(merovan::cli::non_empty());
  // The upper bound keeps the byte count at 2047 × 1048576 = 2,146,435,072 at most, which is below
  // 2^31.
  app.add_option("--max-receive-mib", maxReceiveMiB,
                 "largest accepted request in MiB, 1 to 2047 (default " +
                     std::to_string(maxReceiveMiB) + ")")
      ->type_name("MIB")
      ->check(merovan::cli::number(1, 2047));
  app.add_option("--auth-file", authFile,
                 std::string("authorization file, mode 0600 (default ") + authFile +
                     "); the environment variable " + vantrel::device::kAuthorizationVariable +
                     " takes precedence")
      ->type_name("FILE")
      ->check(merovan::cli::non_empty());
  bool parsed = false;
  // parsed is set only inside the callback. When run returns without having called it, as for help
  // or a usage error, its status becomes the exit status.
  if (const int status = merovan::cli::run(app, argc, argv, [&] {
        parsed = true;
        return 0;
      });
      !parsed)
    return status;

  std::optional<std::string> authFromEnvironment;
  if (const char* value = std::getenv(vantrel::device::kAuthorizationVariable))
    authFromEnvironment = value;
  // Reads the file only when the variable is unset.
  auto authorization = vantrel::device::loadAuthorization(authFromEnvironment, authFile);
  if (!authorization) {
    // The message names the variable or the file, never the value.
    serviceLog().error("{}", authorization.error().message());
    return 1;
  }

  // The service's relative paths (tmp-bundle, tmp-boot, the bundle file) live here.
  if (::chdir(settings.workDirectory.c_str()) != 0) {
    serviceLog().error("{}: {}", settings.workDirectory.string(), std::strerror(errno));
    return 1;
  }
  // After chdir, a relative work directory would resolve against itself; "." makes every service
  // path point at the directory just entered.
  settings.workDirectory = ".";
  // For example, 16 MiB becomes 16 × 1048576 = 16,777,216 bytes.
  settings.maxReceiveBytes = maxReceiveMiB * 1024 * 1024;

  // A closed standard error or a vanished peer must not end the service.
  ::signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM are taken by sigwait below; every thread started later inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The mask is set before the service and server exist so that their threads inherit it.
  // Otherwise one of those threads could receive SIGINT, and the default action would end the
  // process without the shutdown sequence below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  vantrel::update::VantrelUpdateService service(settings, authorization.value());
  int port = 0;
  // Returns null when the address cannot be listened on; port receives the listening port for the
  // log line.
  auto server = vantrel::update::startUpdateServer(service, listenAddress, &port);
  if (!server) {
    serviceLog().error("cannot listen on {}", listenAddress);
    return 1;
  }
  serviceLog().info("listening on {} (port {})", listenAddress, port);

  int signal = 0;
  // Blocks the main thread until SIGINT or SIGTERM arrives; signal receives which one.
  sigwait(&stopSignals, &signal);
  serviceLog().info("stopping on signal {}", signal);
  // The service is told first. The server then stops taking calls and gives running ones until the
  // 5-second deadline, the service finishes its own shutdown, and Wait returns once the server is
  // done.
  service.BeginShutdown();
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  service.Shutdown();
  server->Wait();
  serviceLog().info("stopped");
  return 0;
}
