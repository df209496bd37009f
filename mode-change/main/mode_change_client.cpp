#include "mode_change_client.h"

#include <grpcpp/grpcpp.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <update.grpc.pb.h>

#include <chrono>
#include <memory>
#include <string>

namespace vantrel::mode_change {
namespace {

// How long the client waits for the connection to the device to be established.
constexpr std::chrono::seconds kConnectTimeout{30};

// The program's leveled logger: plain lines on standard error.
std::shared_ptr<spdlog::logger> make_logger() {
  return std::make_shared<spdlog::logger>("vantrel-mode-change",
                                          std::make_shared<spdlog::sinks::stderr_sink_st>());
}

// Ends the run through the fatal level: one critical line with the fixed text.
int fatal(spdlog::logger& logger, std::string_view text) {
  logger.critical("{}", text);
  logger.flush();
  return kFatalExitStatus;
}

// The SetEEPROM request: mode USE_SERIAL and a compatibility register that is present with
// every flag cleared, so that the empty sub-message travels on the wire (an absent register
// would leave the device's flags unchanged). Serial number, MAC address and vendor id stay 0.
service::EEPROMWrite serial_mode_request(std::string_view authorization) {
  service::EEPROMWrite request;
  service::EEPROM& eeprom = *request.mutable_eeprom();
  eeprom.set_mode(service::EEPROM::USE_SERIAL);
  eeprom.mutable_compatibilitycontrolregister()->set_tuc(false);
  request.set_authorization(std::string(authorization));
  return request;
}

}  // namespace

int mode_change_run(const ClientSettings& settings) {
  const auto logger = make_logger();
  logger->set_level(spdlog::level::debug);

  // The connection is established under a 30-second deadline and blocks until it is ready.
  const auto clientContext = std::chrono::system_clock::now() + kConnectTimeout;
  const std::string target =
      std::string(settings.clientControlAddr) + ":" + std::string(settings.clientControlPort);
  const auto channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  if (!channel->WaitForConnected(clientContext)) {
    return fatal(*logger, "Error connecting to client");
  }
  const auto client = service::UpdateService::NewStub(channel);

  // A device that accepts the connection but never answers must not hold the program for
  // ever: each call has a deadline.
  {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + settings.callTimeout);
    service::EEPROM reread;  // the device's re-read EEPROM; not examined
    if (!client->SetEEPROM(&context, serial_mode_request(settings.authorization), &reread).ok()) {
      return fatal(*logger, "Error setting mode");
    }
  }
  {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + settings.callTimeout);
    service::RebootRequest request;
    request.set_delay(1);
    service::Empty reply;
    if (!client->Reboot(&context, request, &reply).ok()) {
      return fatal(*logger, "Error sending reboot request");
    }
  }
  return 0;
}

}  // namespace vantrel::mode_change
