// vantrel-update-service: hosts the update service on the device.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "authorization_source.h"
#include "service_impl.h"
#include "service_log.h"
#include "update_server.h"

namespace {

constexpr std::chrono::seconds kShutdownGrace{5};

}  // namespace

int main(int argc, char** argv) {
  using vantrel::update::serviceLog;
  vantrel::update::ServiceSettings settings;
  std::string listenAddress = "0.0.0.0:8888";
  std::string authFile = "/etc/vantrel/update-service.auth";
  std::size_t maxReceiveMiB = settings.maxReceiveBytes / (1024 * 1024);

  CLI::App app{"Device-side update service of the Vantrel family (gRPC service.UpdateService)."};
  app.add_option("--listen", listenAddress, "Address and port to listen on")->capture_default_str();
  app.add_option("--work-dir", settings.workDirectory,
                 "Working directory of tmp-bundle, tmp-boot and uploaded bundles")
      ->capture_default_str();
  app.add_option("--eeprom-file", settings.eepromFile, "EEPROM image file")->capture_default_str();
  app.add_option("--boot-device", settings.bootDevice, "Boot partition block device")
      ->capture_default_str();
  app.add_option("--version-file", settings.versionFile, "System version file")
      ->capture_default_str();
  app.add_option("--services-dir", settings.servicesDirectory, "Directory of the device services")
      ->capture_default_str();
  app.add_option("--diag-script", settings.diagnosticScript, "Diagnostic script")
      ->capture_default_str();
  app.add_option("--max-receive-mib", maxReceiveMiB, "Largest accepted request, in MiB")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{2047}));
  app.add_option("--auth-file", authFile,
                 std::string("Authorization file (mode 0600); the environment variable ") +
                     vantrel::device::kAuthorizationVariable + " takes precedence")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  std::optional<std::string> authFromEnvironment;
  if (const char* value = std::getenv(vantrel::device::kAuthorizationVariable))
    authFromEnvironment = value;
  auto authorization = vantrel::device::loadAuthorization(authFromEnvironment, authFile);
  if (!authorization) {
    serviceLog().error("{}", authorization.error().message());
    return 1;
  }

  // The service's relative paths (tmp-bundle, tmp-boot, the bundle file) live here.
  if (::chdir(settings.workDirectory.c_str()) != 0) {
    serviceLog().error("{}: {}", settings.workDirectory.string(), std::strerror(errno));
    return 1;
  }
  settings.workDirectory = ".";
  settings.maxReceiveBytes = maxReceiveMiB * 1024 * 1024;

  // A closed standard error or a vanished peer must not end the service.
  ::signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM are taken by sigwait below; every thread started later inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  vantrel::update::VantrelUpdateService service(settings, authorization.value());
  int port = 0;
  auto server = vantrel::update::startUpdateServer(service, listenAddress, &port);
  if (!server) {
    serviceLog().error("cannot listen on {}", listenAddress);
    return 1;
  }
  serviceLog().info("listening on {} (port {})", listenAddress, port);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  serviceLog().info("stopping on signal {}", signal);
  service.BeginShutdown();
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  service.Shutdown();
  server->Wait();
  serviceLog().info("stopped");
  return 0;
}
