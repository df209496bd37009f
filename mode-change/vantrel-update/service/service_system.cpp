// GetSystemInfo, DiagnosticMode, ProductionMode, RunDiagnosticScript and Reboot.
#include <future>

#include "lexical_walk.h"
#include "service_impl.h"
#include "service_log.h"
#include "utils/file_io.h"
#include "utils/linux_commands.h"
#include "utils/process.h"

namespace vantrel::update {
namespace fs = std::filesystem;

namespace {

// A system tag starting with this marks the device as already in diagnostic mode.
constexpr const char* kDiagnosticTagPrefix = "diagnostic";
// The delay handed to utils::Reboot after a mode switch.
constexpr std::uint32_t kModeSwitchRebootDelay = 3;
// Appended to BOOT.BIN and image.ub to name the saved production copies.
constexpr std::string_view kSavedImageSuffix = ".prod";

grpc::Status internalError(const std::string& message) {
  return grpc::Status(grpc::StatusCode::INTERNAL, message);
}

}  // namespace

service::SystemInfo VantrelUpdateService::systemInfo() {
  service::SystemInfo info;
  auto version = utils::readWholeFile(settings_.versionFile);
  if (!version) {
    // A missing or unreadable version file still yields a reply, with the system tag Unknown.
    serviceLog().info("Error reading system tag: {}", version.error().message());
    info.set_systemtag("Unknown");
  } else {
    const std::string& text = version.value();
    // Keeps the first line only: a file reading "abc", newline, "xyz" gives "abc"; with no newline
    // find returns npos and the whole text is kept.
    info.set_systemtag(text.substr(0, text.find('\n')));
  }

  const fs::path& root = settings_.servicesDirectory;
  walkLexical(
      root, [&](const fs::path& path, const fs::file_status& status, const std::error_code& error) {
        if (error) {
          serviceLog().info("Error walking services directory: {}", path.string());
          return true;
        }
        // The root and entries that are not directories are passed over.
        if (path == root || !fs::is_directory(status)) return true;
        const std::string name = path.filename().string();
        // The build tag is asked of the same-named file inside the directory: services/foo gives
        // services/foo/foo, made absolute.
        auto tag = utils::GetServiceBuildTag(fs::absolute(path / name));
        // A service whose tag cannot be read is logged and left out of the reply.
        if (!tag) {
          serviceLog().info("Error getting build tag for service [{}]: {}", path.string(),
                            tag.error().message());
          return true;
        }
        auto* entry = info.add_services();
        entry->set_name(name);
        entry->set_tag(tag.value());
        return true;
      });
  return info;
}

// Never fails: every read error inside systemInfo is logged and replaced.
grpc::Status VantrelUpdateService::GetSystemInfo(grpc::ServerContext*, const service::Empty*,
                                                 service::SystemInfo* reply) {
  *reply = systemInfo();
  return grpc::Status::OK;
}

utils::MaybeError VantrelUpdateService::copyBootImages(std::string_view fromSuffix,
                                                       std::string_view toSuffix) {
  // The lock is held across mount, copies, sync and unmount, so no upload's boot steps touch the
  // partition in between.
  std::lock_guard boot(bootPartition_);
  const fs::path mountPoint = bootMountPoint();
  if (auto error = utils::MountBoot(settings_.bootDevice, mountPoint)) return error;
  for (std::string_view image : kBootImageNames) {
    const std::string name(image);
    // With fromSuffix "" and toSuffix ".prod", BOOT.BIN is copied to BOOT.BIN.prod, then image.ub
    // to image.ub.prod.
    if (auto error = utils::CopyFile(mountPoint / (name + std::string(fromSuffix)),
                                     mountPoint / (name + std::string(toSuffix))))
      return error;
  }
  // The images are in place; a failing flush or unmount is not reported.
  (void)utils::SyncFS();
  (void)utils::Unmount(mountPoint.string());
  return std::nullopt;
}

grpc::Status VantrelUpdateService::DiagnosticMode(grpc::ServerContext*,
                                                  const service::Upload* request,
                                                  service::UpdateStatus* reply) {
  serviceLog().info("DiagnosticMode requested: bundle={} size={}", request->filename(),
                    request->bundle().size());
  const auto fail = [](const std::string& message) {
    serviceLog().info("DiagnosticMode failed: {}", message);
    return internalError(message);
  };
  // Checked first: saving images from a diagnostic system would overwrite the saved production
  // images with diagnostic ones.
  if (systemInfo().systemtag().starts_with(kDiagnosticTagPrefix))
    return fail("System is already in diagnostic mode.");

  // Saving the production images takes the boot-partition lock and releases it before the
  // upload below, whose boot steps take it again.
  if (auto error = copyBootImages("", kSavedImageSuffix)) return fail(error->message());

  // The request outlives both answers: this call waits for them.
  std::promise<service::UpdateStatus> acceptedReply;
  // Each callback fulfils one promise; this thread blocks on the futures below, the accepted one
  // first.
  std::promise<UploadOutcome> processed;
  acceptUpload(
      viewUpload(*request),
      [&](const service::UpdateStatus& status) { acceptedReply.set_value(status); },
      [&](const UploadOutcome& outcome) { processed.set_value(outcome); });
  const service::UpdateStatus accepted = acceptedReply.get_future().get();
  // A refused upload returns here, without waiting on processing.
  if (accepted.result() == service::UpdateStatus::FAILURE) return fail(accepted.message());

  // A failed processing may have left the boot partition half written: the device must not
  // boot from it. The saved production images stay for ProductionMode.
  const UploadOutcome outcome = processed.get_future().get();
  if (!outcome.succeeded())
    return fail("diagnostic bundle not installed: " + outcome.last.message());

  // Reboots only once the diagnostic bundle is installed; the reply is the status the upload was
  // accepted with.
  if (auto error = utils::Reboot(kModeSwitchRebootDelay)) return fail(error->message());
  *reply = accepted;
  return grpc::Status::OK;
}

grpc::Status VantrelUpdateService::ProductionMode(grpc::ServerContext*, const service::Empty*,
                                                  service::Empty*) {
  serviceLog().info("ProductionMode requested");
  const auto fail = [](const std::string& message) {
    serviceLog().info("ProductionMode failed: {}", message);
    return internalError(message);
  };
  // Copies the .prod images back over BOOT.BIN and image.ub, then reboots to start from them.
  if (auto error = copyBootImages(kSavedImageSuffix, "")) return fail(error->message());
  if (auto error = utils::Reboot(kModeSwitchRebootDelay)) return fail(error->message());
  return grpc::Status::OK;
}

grpc::Status VantrelUpdateService::RunDiagnosticScript(grpc::ServerContext*, const service::Empty*,
                                                       service::DiagnosticReport* reply) {
  // The script runs by its absolute path, with its standard output captured for a failure report.
  auto result = utils::runProcess({fs::absolute(settings_.diagnosticScript).string()},
                                  utils::capturingStdout());
  if (!result) return internalError(result.error().message());
  const utils::ProcessOutcome& outcome = result.value();
  if (outcome.succeeded()) {
    reply->set_result(service::DiagnosticReport::PASS);
    reply->set_message("Diagnostic test passed.");
    return grpc::Status::OK;
  }
  // Exit status 1 is the script's own failure verdict, reported with its output as the message;
  // any other exit status, or an end without an exit, becomes INTERNAL.
  if (outcome.exited && outcome.exitStatus == 1) {
    reply->set_result(service::DiagnosticReport::FAIL);
    reply->set_message(outcome.stdoutText);
    return grpc::Status::OK;
  }
  return internalError(outcome.failureText());
}

grpc::Status VantrelUpdateService::Reboot(grpc::ServerContext*,
                                          const service::RebootRequest* request, service::Empty*) {
  serviceLog().info("Reboot requested: delay={}", request->delay());
  // The requested delay is passed on as given.
  if (auto error = utils::Reboot(request->delay())) {
    serviceLog().info("Reboot failed: {}", error->message());
    return internalError(error->message());
  }
  return grpc::Status::OK;
}

}  // namespace vantrel::update
