// VantrelUpdateService: the device side of service.UpdateService. Firmware bundle upload with
// its background pipeline and the Steps status stream (service_impl.cpp), EEPROM access
// (service_eeprom.cpp), and system information, boot modes, diagnostics and reboot
// (service_system.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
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
#include "utils/error.h"

namespace vantrel::update {

// The boot files of a bundle and the boot images on the boot partition (exact, case-sensitive).
inline constexpr std::string_view kBootImageNames[] = {"BOOT.BIN", "image.ub"};

class VantrelUpdateService final : public service::UpdateService::Service {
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

  grpc::Status Update(grpc::ServerContext* context, const service::Upload* request,
                      service::UpdateStatus* reply) override;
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

  // Update pipeline.
  service::UpdateStatus acceptUpload(const service::Upload& upload);
  void processUpload(const std::string& filename, const std::filesystem::path& bundleFile);
  bool updateBoot(const BootFiles& bootFiles);
  void clearPending();
  void waitUntilNotPending();

  // Steps watchers.
  std::shared_ptr<StatusQueue> addUpdateStatusClient(const std::string& id);
  void removeUpdateStatusClient(const std::string& id);
  void broadcastUpdateStatus(const service::UpdateStatus& status);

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
  std::condition_variable pendingCleared_;
  bool pending_ = false;
  std::map<std::string, std::shared_ptr<StatusQueue>> clients_;

  // Held by every sequence of boot-partition work (the boot steps of an upload, the image
  // swaps of the boot modes), so that they never overlap. Never held while waiting on
  // pending_.
  std::mutex bootPartition_;

  std::mutex workerMutex_;
  std::thread worker_;  // background processing of the latest upload
  std::atomic<bool> stopping_{false};
};

}  // namespace vantrel::update
