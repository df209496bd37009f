#include "service_impl.h"

#include <chrono>
#include <system_error>

#include "bundle_extractor.h"
#include "client_id.h"
#include "lexical_walk.h"
#include "service_log.h"
#include "update_status.h"
#include "utils/file_io.h"
#include "utils/linux_commands.h"
#include "utils/scope_exit.h"

namespace vantrel::update {
namespace fs = std::filesystem;
using service::UpdateStatus;

namespace {

// How often a Steps loop looks whether its call has ended.
constexpr std::chrono::milliseconds kWatchPoll{50};

// The last path element of the uploaded file name; none for an empty name, "." or "..".
std::optional<std::string> bundleFileName(const std::string& filename) {
  std::string name = filename;
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
    name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

bool isBootFileName(const std::string& name) {
  for (std::string_view bootName : kBootImageNames)
    if (name == bootName) return true;
  return false;
}

}  // namespace

VantrelUpdateService::VantrelUpdateService(ServiceSettings settings, std::string authorization)
    : settings_(std::move(settings)),
      workDir_(fs::weakly_canonical(fs::absolute(settings_.workDirectory))),
      authorization_(std::move(authorization)) {}

VantrelUpdateService::~VantrelUpdateService() { Shutdown(); }

void VantrelUpdateService::BeginShutdown() { stopping_ = true; }

void VantrelUpdateService::Shutdown() {
  BeginShutdown();
  std::lock_guard lock(workerMutex_);
  if (worker_.joinable()) worker_.join();
}

std::size_t VantrelUpdateService::watcherCount() {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

fs::path VantrelUpdateService::bootMountPoint() const {
  return workDir_ / utils::kBootMountDirName;
}

grpc::Status VantrelUpdateService::Update(grpc::ServerContext*, const service::Upload* request,
                                          UpdateStatus* reply) {
  *reply = acceptUpload(*request);
  return grpc::Status::OK;
}

UpdateStatus VantrelUpdateService::acceptUpload(const service::Upload& upload) {
  {
    std::lock_guard lock(mutex_);
    if (pending_)
      return makeStatus(UpdateStatus::FAILURE, "previous update still pending",
                        UpdateStatus::Upload);
    pending_ = true;
  }
  // proto3 bytes carry no presence: an absent and an empty bundle look the same.
  if (upload.bundle().empty()) {
    clearPending();
    return makeStatus(UpdateStatus::FAILURE, "no bundle uploaded", UpdateStatus::Upload);
  }
  serviceLog().info("bundle={} size={}", upload.filename(), upload.bundle().size());

  const auto name = bundleFileName(upload.filename());
  const fs::path bundleFile = workDir_ / name.value_or("");
  if (!name || utils::writeWholeFile(bundleFile, upload.bundle(), 0777)) {
    clearPending();
    return makeStatus(UpdateStatus::FAILURE, "error saving bundle", UpdateStatus::Upload);
  }

  {
    std::lock_guard lock(workerMutex_);
    if (worker_.joinable()) worker_.join();  // the previous upload has already ended
    worker_ = std::thread(
        [this, filename = upload.filename(), bundleFile] { processUpload(filename, bundleFile); });
  }
  return makeStatus(UpdateStatus::SUCCESS, "Upload successful.", UpdateStatus::Upload);
}

void VantrelUpdateService::clearPending() {
  {
    std::lock_guard lock(mutex_);
    pending_ = false;
  }
  pendingCleared_.notify_all();
}

void VantrelUpdateService::waitUntilNotPending() {
  std::unique_lock lock(mutex_);
  pendingCleared_.wait(lock, [this] { return !pending_; });
}

void VantrelUpdateService::processUpload(const std::string& filename, const fs::path& bundleFile) {
  (void)utils::Cleanup(workDir_, {});
  // On every way out: remove the working directories and the bundle, then accept uploads
  // again. A failing clean-up is not reported.
  utils::ScopeExit finish([&] {
    (void)utils::Cleanup(workDir_, {bundleFile});
    clearPending();
  });

  broadcastUpdateStatus(
      makeStatus(UpdateStatus::SUCCESS, "Upload successful.", UpdateStatus::Upload));

  const auto format = archiveFormatFor(filename);
  if (!format) {
    broadcastUpdateStatus(makeStatus(UpdateStatus::FAILURE,
                                     "Unable to extract bundle. Unsupported format: " + filename,
                                     UpdateStatus::Extract));
    return;
  }
  const fs::path bundleDir = workDir_ / utils::kBundleDirName;
  if (auto error = extractBundle(bundleFile, *format, bundleDir)) {
    serviceLog().info("error: {}", error->message());
    broadcastUpdateStatus(
        makeStatus(UpdateStatus::FAILURE, "unable to extract bundle", UpdateStatus::Extract));
    return;
  }
  broadcastUpdateStatus(
      makeStatus(UpdateStatus::SUCCESS, "bundled extracted", UpdateStatus::Extract));

  BootFiles bootFiles;
  const bool walked = walkLexical(
      bundleDir,
      [&](const fs::path& path, const fs::file_status& status, const std::error_code& error) {
        if (error) return false;
        if (fs::is_directory(status)) return true;
        const std::string base = path.filename().string();
        serviceLog().info("{}: {}", path.string(), base);
        if (isBootFileName(base)) bootFiles.emplace(path, base);
        return true;
      });
  if (!walked) serviceLog().info("error walking bundle contents");

  if (!bootFiles.empty() && !updateBoot(bootFiles)) return;
  broadcastUpdateStatus(makeStatus(UpdateStatus::SUCCESS,
                                   "Update successful. It is safe to reboot Vantrel.",
                                   UpdateStatus::Cleanup));
}

bool VantrelUpdateService::updateBoot(const BootFiles& bootFiles) {
  std::lock_guard boot(bootPartition_);
  const fs::path mountPoint = bootMountPoint();
  if (utils::MountBoot(settings_.bootDevice, mountPoint)) {
    broadcastUpdateStatus(makeStatus(UpdateStatus::FAILURE, "error mounting boot partition",
                                     UpdateStatus::MountBoot));
    return false;
  }
  broadcastUpdateStatus(
      makeStatus(UpdateStatus::SUCCESS, "mounted boot partition", UpdateStatus::MountBoot));

  for (const auto& [path, base] : bootFiles) {
    // Only a regular file of the bundle is copied: a link or a device planted under a boot
    // file's name must not carry other content onto the boot partition.
    auto content = utils::readWholeFile(path, /*regularOnly=*/true);
    if (!content || utils::writeWholeFile(mountPoint / base, content.value(), 0777)) {
      broadcastUpdateStatus(makeStatus(UpdateStatus::FAILURE, "error copying boot file " + base,
                                       UpdateStatus::CopyBoot));
      return false;
    }
    broadcastUpdateStatus(
        makeStatus(UpdateStatus::SUCCESS, "copied boot file " + base, UpdateStatus::CopyBoot));
  }

  if (utils::SyncFS()) {
    broadcastUpdateStatus(
        makeStatus(UpdateStatus::FAILURE, "error syncing boot partition", UpdateStatus::SyncBoot));
    return false;
  }
  broadcastUpdateStatus(
      makeStatus(UpdateStatus::SUCCESS, "sync'd boot partition", UpdateStatus::SyncBoot));

  if (utils::Unmount(settings_.bootDevice)) {
    broadcastUpdateStatus(makeStatus(UpdateStatus::FAILURE, "error unmounting boot partition",
                                     UpdateStatus::UnmountBoot));
    return false;
  }
  broadcastUpdateStatus(
      makeStatus(UpdateStatus::SUCCESS, "unmounted boot partition", UpdateStatus::UnmountBoot));
  return true;
}

grpc::Status VantrelUpdateService::Steps(grpc::ServerContext* context, const service::Empty*,
                                         grpc::ServerWriter<UpdateStatus>* writer) {
  auto id = newClientId();
  if (!id) return grpc::Status(grpc::StatusCode::INTERNAL, id.error().message());
  const std::string clientId = id.value();
  auto queue = addUpdateStatusClient(clientId);
  utils::ScopeExit remove([&] {
    queue->close();  // releases a broadcast waiting on this watcher before taking the lock
    removeUpdateStatusClient(clientId);
  });
  // The stream's initial metadata tells the watcher that it is registered: every status
  // broadcast from now on reaches it.
  writer->SendInitialMetadata();

  while (!context->IsCancelled() && !stopping_) {
    auto status = queue->take(kWatchPoll);
    if (!status) continue;
    if (!writer->Write(*status))
      return grpc::Status(grpc::StatusCode::UNKNOWN, "error sending status update");
  }
  return grpc::Status::OK;
}

std::shared_ptr<StatusQueue> VantrelUpdateService::addUpdateStatusClient(const std::string& id) {
  serviceLog().info("Adding client to map: {}", id);
  auto queue = std::make_shared<StatusQueue>();
  std::lock_guard lock(mutex_);
  clients_[id] = queue;
  return queue;
}

void VantrelUpdateService::removeUpdateStatusClient(const std::string& id) {
  serviceLog().info("Removing client from map: {}", id);
  std::lock_guard lock(mutex_);
  if (auto it = clients_.find(id); it != clients_.end()) {
    it->second->close();
    clients_.erase(it);
  }
}

void VantrelUpdateService::broadcastUpdateStatus(const UpdateStatus& status) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, queue] : clients_) {
    serviceLog().info("Sending status update to client [{}]: {}", id, describeStatus(status));
    queue->put(status);
  }
}

}  // namespace vantrel::update
