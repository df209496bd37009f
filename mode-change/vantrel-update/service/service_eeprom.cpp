// GetEEPROM and SetEEPROM: the EEPROM image is read with "dd" through the shell and written
// back whole by "dd" fed through a pipe.
#include <algorithm>

#include "authorization.h"
#include "service_impl.h"
#include "service_log.h"
#include "utils/process.h"

namespace vantrel::update {
namespace {

constexpr std::string_view kRefusedAuthorization =
    "Error setting Serial Number. Invalid authorization: ";

// The refusal shows the received value back to its sender. HTTP/2 forbids a header value that
// ends in white space, and strict peers drop such a status message, so a value that would end
// the message in white space (the empty one included) is shown between double quotes; every
// other value stands as it is.
std::string refusedAuthorizationMessage(std::string_view received) {
  const bool endsInSpace = received.empty() || received.back() == ' ' || received.back() == '\t';
  if (!endsInSpace) return std::string(kRefusedAuthorization) + std::string(received);
  return std::string(kRefusedAuthorization) + '"' + std::string(received) + '"';
}

utils::MaybeError writeEepromImage(const std::filesystem::path& file, const EepromImage& image) {
  auto written = utils::runProcess(
      {"dd", "of=" + file.string(), "bs=1", "count=256"},
      utils::feedingStdin(std::string(reinterpret_cast<const char*>(image.data()), image.size())));
  if (!written) return written.error();
  const utils::ProcessOutcome& outcome = written.value();
  if (outcome.stdinError) return outcome.stdinError;
  if (outcome.stdinWritten < kEepromSize) return utils::Error("incomplete write to EEPROMView");
  if (!outcome.succeeded()) return utils::Error(outcome.failureText());
  return std::nullopt;
}

}  // namespace

utils::Result<EepromImage> VantrelUpdateService::readEEPROM() {
  auto result = utils::runChecked(
      {"bash", "-c",
       "dd if=" + utils::shellQuote(settings_.eepromFile.string()) + " bs=1 count=256"},
      utils::capturingStdout());
  if (!result) {
    serviceLog().info("EEPROM read failed: {}", result.error().message());
    return result.error();
  }
  const std::string& bytes = result.value().stdoutText;
  serviceLog().info("{}", formatBytes(bytes));
  if (bytes.size() != kEepromSize) {
    serviceLog().info("EEPROM read failed: {} bytes instead of {}", bytes.size(), kEepromSize);
    return utils::Error("invalid EEPROMView size");
  }
  EepromImage image{};
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(image.data()));
  return image;
}

grpc::Status VantrelUpdateService::replyWithEeprom(service::EEPROM* reply) {
  auto image = readEEPROM();
  if (!image)
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        "Error reading EEPROM: " + image.error().message());
  *reply = decodeEeprom(image.value());
  return grpc::Status::OK;
}

grpc::Status VantrelUpdateService::GetEEPROM(grpc::ServerContext*, const service::Empty*,
                                             service::EEPROM* reply) {
  return replyWithEeprom(reply);
}

grpc::Status VantrelUpdateService::SetEEPROM(grpc::ServerContext*,
                                             const service::EEPROMWrite* request,
                                             service::EEPROM* reply) {
  service::EEPROMWrite logged = *request;
  logged.set_authorization(std::string(kAuthorizationMask));
  serviceLog().info("Got SetEEPROM Request: {}", logged.ShortDebugString());

  auto read = readEEPROM();
  if (!read)
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        "Error reading initial EEPROM state: " + read.error().message());
  EepromImage image = read.value();
  if (!request->has_eeprom())
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "Invalid EEPROM config in request.");
  const service::EEPROM& wanted = request->eeprom();

  applyMode(image, wanted.mode());
  const std::uint64_t serial = wanted.serialnumber();
  if (serial >= kMinWritableSerial && serial <= kMaxWritableSerial) {
    // The message goes back to the caller only; the received value is never logged.
    if (!authorizationMatches(request->authorization(), authorization_)) {
      serviceLog().info("SetEEPROM refused: wrong authorization for a serial number write");
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                          refusedAuthorizationMessage(request->authorization()));
    }
    storeSerialNumber(image, serial);
  }
  if (wanted.has_compatibilitycontrolregister())
    applyCompatibility(image, wanted.compatibilitycontrolregister().tuc());

  // Errors without a status code of their own reach the caller as UNKNOWN.
  if (auto error = writeEepromImage(settings_.eepromFile, image)) {
    serviceLog().info("EEPROM write failed: {}", error->message());
    return grpc::Status(grpc::StatusCode::UNKNOWN, error->message());
  }

  return replyWithEeprom(reply);
}

}  // namespace vantrel::update
