// VantrelUpdateService: the device side of service.UpdateService. Firmware bundle upload with
// its background pipeline and the Steps status stream (service_impl.cpp), EEPROM access
// (service_eeprom.cpp), and system information, boot modes, diagnostics and reboot
// (service_system.cpp).
//
// Update is served from the raw request bytes (upload_request.h), so that a bundle exists once
// in memory, in gRPC's receive buffer, while it is written to its file. It is taken through a
// generic handler (updateCalls()) that receives the request itself, so that a request the server
// refuses to receive (larger than settings.maxReceiveBytes) still reaches the service's log.
#pragma once

#include <grpcpp/generic/async_generic_service.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "eeprom_image.h"
#include "service_settings.h"
#include "status_queue.h"
#include "update.grpc.pb.h"
#include "upload_request.h"
#include "utils/error.h"

namespace vantrel::update {

// The boot files of a bundle and the boot images on the boot partition (exact, case-sensitive).
inline constexpr std::string_view kBootImageNames[] = {"BOOT.BIN", "image.ub"};

// How the background processing of one upload ended: its last status, and for a failure the
// underlying reason where there is one (for the log only).
struct UploadOutcome {
  service::UpdateStatus last;
  std::string reason;
  bool succeeded() const { return last.result() == service::UpdateStatus::SUCCESS; }
};

class VantrelUpdateService final
    : public service::UpdateService::WithGenericMethod_Update<service::UpdateService::Service> {
 public:
  VantrelUpdateService(ServiceSettings settings, std::string authorization);
  ~VantrelUpdateService() override;
  VantrelUpdateService(const VantrelUpdateService&) = delete;
  VantrelUpdateService& operator=(const VantrelUpdateService&) = delete;

  // Ends every open Steps stream (each notices within a short poll) so that the server's
  // shutdown need not wait for them; later Steps calls end at once.
  void BeginShutdown();
  // BeginShutdown, then waits for the background processing of an upload to end.
  void Shutdown();

  // How many Steps watchers are registered.
  std::size_t watcherCount();

  const ServiceSettings& settings() const { return settings_; }

  // Serves "/service.UpdateService/Update" (and answers UNIMPLEMENTED for every other method
  // that no registered service knows). Register it beside the service.
  grpc::CallbackGenericService& updateCalls() { return updateCalls_; }

  // Update, on the request's serialized bytes. `reply` gets the call's status and, when that
  // is OK, the reply; it is called once, possibly from another thread, and the request must
  // stay valid until then.
  void handleUpdate(const grpc::ByteBuffer& request,
                    std::function<void(const grpc::Status&, const service::UpdateStatus&)> reply);
  // Logs an Update call that ended without a request: cancelled (the server refused to receive
  // a request over its size limit, or the connection broke) or not sent at all.
  void logUnreceivedUpdate(bool cancelled);
  grpc::Status Steps(grpc::ServerContext* context, const service::Empty* request,
                     grpc::ServerWriter<service::UpdateStatus>* writer) override;
  grpc::Status GetEEPROM(grpc::ServerContext* context, const service::Empty* request,
                         service::EEPROM* reply) override;
  grpc::Status SetEEPROM(grpc::ServerContext* context, const service::EEPROMWrite* request,
                         service::EEPROM* reply) override;
  grpc::Status GetSystemInfo(grpc::ServerContext* context, const service::Empty* request,
                             service::SystemInfo* reply) override;
  grpc::Status DiagnosticMode(grpc::ServerContext* context, const service::Upload* request,
                              service::UpdateStatus* reply) override;
  grpc::Status ProductionMode(grpc::ServerContext* context, const service::Empty* request,
                              service::Empty* reply) override;
  grpc::Status RunDiagnosticScript(grpc::ServerContext* context, const service::Empty* request,
                                   service::DiagnosticReport* reply) override;
  grpc::Status Reboot(grpc::ServerContext* context, const service::RebootRequest* request,
                      service::Empty* reply) override;

 private:
  using BootFiles = std::map<std::filesystem::path, std::string>;  // path -> base name
  using AcceptedCallback = std::function<void(const service::UpdateStatus&)>;
  using ProcessedCallback = std::function<void(const UploadOutcome&)>;

  // Update pipeline. acceptUpload answers `accepted` with Update's reply: at once when the
  // upload is refused, otherwise from the background thread once the bundle is saved, which
  // then goes on to process it and hands the outcome to `processed` (if given). The request's
  // memory must stay valid until `accepted` has been called.
  void acceptUpload(const UploadRequest& upload, AcceptedCallback accepted,
                    ProcessedCallback processed);
  // Saves the bundle under a name of the service's own; none when it could not be saved (the
  // reason is logged).
  std::optional<std::filesystem::path> saveBundle(const UploadRequest& upload);
  // Runs the pipeline between the two clean-ups, logs its outcome and clears pending.
  UploadOutcome processUpload(const std::string& filename, const std::filesystem::path& bundleFile);
  UploadOutcome extractAndInstall(const std::string& filename,
                                  const std::filesystem::path& bundleFile);
  // None when every boot step succeeded.
  std::optional<UploadOutcome> updateBoot(const BootFiles& bootFiles);
  void clearPending();

  // Steps watchers.
  struct WatcherEntry {
    std::shared_ptr<StatusQueue> queue;
    grpc::ServerContext* context;  // valid while the entry is in clients_
  };
  std::shared_ptr<StatusQueue> addUpdateStatusClient(const std::string& id,
                                                     grpc::ServerContext* context);
  void removeUpdateStatusClient(const std::string& id);
  void broadcastUpdateStatus(const service::UpdateStatus& status);
  // Broadcasts a failure and returns the outcome it ends the processing with.
  UploadOutcome failUpload(const service::UpdateStatus& status, std::string reason = {});

  // EEPROM.
  utils::Result<EepromImage> readEEPROM();
  grpc::Status replyWithEeprom(service::EEPROM* reply);

  // Boot modes: on the mounted boot partition, copies BOOT.BIN and image.ub with the one
  // suffix onto the same names with the other, under the boot-partition lock.
  utils::MaybeError copyBootImages(std::string_view fromSuffix, std::string_view toSuffix);
  service::SystemInfo systemInfo();
  std::filesystem::path bootMountPoint() const;

  const ServiceSettings settings_;
  const std::filesystem::path workDir_;  // absolute form of settings_.workDirectory
  const std::string authorization_;

  // The service lock: guards pending_ and clients_.
  std::mutex mutex_;
  bool pending_ = false;
  std::map<std::string, WatcherEntry> clients_;

  // Held by every sequence of boot-partition work (the boot steps of an upload, the image
  // swaps of the boot modes), so that they never overlap. Never held while waiting on
  // pending_.
  std::mutex bootPartition_;

  class UpdateCalls final : public grpc::CallbackGenericService {
   public:
    explicit UpdateCalls(VantrelUpdateService& service) : service_(service) {}
    grpc::ServerGenericBidiReactor* CreateReactor(
        grpc::GenericCallbackServerContext* context) override;

   private:
    VantrelUpdateService& service_;
  };
  UpdateCalls updateCalls_{*this};

  std::mutex workerMutex_;
  std::thread worker_;  // saving and background processing of the latest upload
  std::atomic<bool> stopping_{false};
};

}  // namespace vantrel::update
