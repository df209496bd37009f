#include "service_impl.h"

#include <grpc/grpc.h>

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

bool isBootFileName(const std::string& name) {
  for (std::string_view bootName : kBootImageNames)
    if (name == bootName) return true;
  return false;
}

std::string droppedMessage(std::size_t backlog) {
  return "status updates not taken: the watcher fell " + std::to_string(backlog) +
         " statuses behind and was dropped";
}

// The end of a call whose stream write failed: the watcher cancelled it, its deadline passed,
// or the server is going away. A failed write carries no error of its own.
grpc::Status endedCallStatus(const grpc::ServerContext& context) {
  if (context.deadline() <= std::chrono::system_clock::now())
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
  return grpc::Status(grpc::StatusCode::CANCELLED, "Cancelled");
}

void logOutcome(const std::string& filename, const UploadOutcome& outcome) {
  const UpdateStatus& last = outcome.last;
  if (outcome.succeeded()) {
    serviceLog().info("Update outcome: bundle={} SUCCESS: {}", filename, last.message());
  } else {
    serviceLog().info("Update outcome: bundle={} FAILURE at step {}: {}{}", filename,
                      UpdateStatus::Step_Name(last.step()), last.message(),
                      outcome.reason.empty() ? "" : " (" + outcome.reason + ")");
  }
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

namespace {

constexpr std::string_view kUpdateMethod = "/service.UpdateService/Update";

// One Update call: reads the request, hands it to the service, writes the reply and the status.
// Every other method that reaches the generic handler is answered UNIMPLEMENTED.
class UpdateCall final : public grpc::ServerGenericBidiReactor {
 public:
  UpdateCall(VantrelUpdateService& service, grpc::GenericCallbackServerContext* context)
      : service_(service), context_(context) {
    if (context->method() != kUpdateMethod) {
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
      return;
    }
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      // Either the client sent no request, or the server refused to receive it (too large),
      // which cancels the call; which one is known once the call is done.
      unreceived_ = true;
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "No payload"));
      return;
    }
    service_.handleUpdate(request_, [this](const grpc::Status& status, const UpdateStatus& reply) {
      if (!status.ok()) {
        Finish(status);
        return;
      }
      grpc::Slice bytes(reply.SerializeAsString());
      response_ = grpc::ByteBuffer(&bytes, 1);
      StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
    });
  }

  void OnDone() override {
    if (unreceived_) service_.logUnreceivedUpdate(context_->IsCancelled());
    delete this;
  }

 private:
  VantrelUpdateService& service_;
  grpc::GenericCallbackServerContext* context_;
  bool unreceived_ = false;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

}  // namespace

grpc::ServerGenericBidiReactor* VantrelUpdateService::UpdateCalls::CreateReactor(
    grpc::GenericCallbackServerContext* context) {
  return new UpdateCall(service_, context);
}

void VantrelUpdateService::logUnreceivedUpdate(bool cancelled) {
  if (cancelled) {
    serviceLog().info(
        "Update refused: the request was not received (a bundle larger than the {}-byte limit, "
        "or a broken connection)",
        settings_.maxReceiveBytes);
  } else {
    serviceLog().info("Update refused: the request carries no message");
  }
}

void VantrelUpdateService::handleUpdate(
    const grpc::ByteBuffer& request,
    std::function<void(const grpc::Status&, const UpdateStatus&)> reply) {
  // The slices share gRPC's receive buffer: the bundle is not copied. They stay alive until the
  // reply is given, since the upload's views point into them.
  auto slices = std::make_shared<std::vector<grpc::Slice>>();
  if (!request.Dump(slices.get()).ok()) {
    logUnreceivedUpdate(false);
    reply(grpc::Status(grpc::StatusCode::INTERNAL, "No payload"), UpdateStatus());
    return;
  }
  std::vector<std::string_view> pieces;
  pieces.reserve(slices->size());
  for (const grpc::Slice& slice : *slices)
    pieces.emplace_back(reinterpret_cast<const char*>(slice.begin()), slice.size());
  auto upload = readUploadRequest(pieces);
  if (!upload) {
    serviceLog().info("Update refused: {}", upload.error().message());
    reply(grpc::Status(grpc::StatusCode::INTERNAL, upload.error().message()), UpdateStatus());
    return;
  }
  acceptUpload(
      upload.value(),
      [reply = std::move(reply), slices](const UpdateStatus& status) {
        reply(grpc::Status::OK, status);
      },
      nullptr);
}

void VantrelUpdateService::acceptUpload(const UploadRequest& upload, AcceptedCallback accepted,
                                        ProcessedCallback processed) {
  const auto refuse = [&](const std::string& message) {
    serviceLog().info("Update refused: bundle={}: {}", upload.filename, message);
    accepted(makeStatus(UpdateStatus::FAILURE, message, UpdateStatus::Upload));
  };
  {
    std::unique_lock lock(mutex_);
    if (pending_) {
      lock.unlock();
      refuse("previous update still pending");
      return;
    }
    pending_ = true;
  }
  if (!upload.hasBundle || upload.bundleSize() == 0) {
    clearPending();
    refuse(upload.hasBundle ? "empty bundle uploaded (size=0)" : "no bundle uploaded");
    return;
  }
  serviceLog().info("bundle={} size={}", upload.filename, upload.bundleSize());

  std::lock_guard lock(workerMutex_);
  if (worker_.joinable()) worker_.join();  // the previous upload has already ended
  worker_ = std::thread(
      [this, upload, accepted = std::move(accepted), processed = std::move(processed)]() mutable {
        const auto bundleFile = saveBundle(upload);
        if (!bundleFile) {
          clearPending();
          accepted(makeStatus(UpdateStatus::FAILURE, "error saving bundle", UpdateStatus::Upload));
          return;
        }
        accepted(makeStatus(UpdateStatus::SUCCESS, "Upload successful.", UpdateStatus::Upload));
        // Releases the request's memory before the processing; only the file name of `upload` is
        // used from here on.
        accepted = nullptr;
        const UploadOutcome outcome = processUpload(upload.filename, *bundleFile);
        if (processed) processed(outcome);
      });
}

std::optional<fs::path> VantrelUpdateService::saveBundle(const UploadRequest& upload) {
  // The name is the service's own, never the client's: an uploaded name could otherwise replace
  // tmp-boot, another bundle or, through a planted link, any file the service may write.
  auto id = newClientId();
  if (!id) {
    serviceLog().info("error saving bundle {}: {}", upload.filename, id.error().message());
    return std::nullopt;
  }
  const fs::path file = workDir_ / ("bundle-" + id.value());
  if (auto error = utils::writeNewFile(file, upload.bundle, 0777)) {
    serviceLog().info("error saving bundle {}: {}", upload.filename, error->message());
    return std::nullopt;
  }
  return file;
}

void VantrelUpdateService::clearPending() {
  std::lock_guard lock(mutex_);
  pending_ = false;
}

UploadOutcome VantrelUpdateService::processUpload(const std::string& filename,
                                                  const fs::path& bundleFile) {
  (void)utils::Cleanup(workDir_, {});
  // On every way out: remove the working directories and the bundle, then accept uploads
  // again. A failing clean-up is not reported.
  utils::ScopeExit finish([&] {
    (void)utils::Cleanup(workDir_, {bundleFile});
    clearPending();
  });
  const UploadOutcome outcome = extractAndInstall(filename, bundleFile);
  logOutcome(filename, outcome);
  return outcome;
}

UploadOutcome VantrelUpdateService::failUpload(const UpdateStatus& status, std::string reason) {
  broadcastUpdateStatus(status);
  return UploadOutcome{status, std::move(reason)};
}

UploadOutcome VantrelUpdateService::extractAndInstall(const std::string& filename,
                                                      const fs::path& bundleFile) {
  broadcastUpdateStatus(
      makeStatus(UpdateStatus::SUCCESS, "Upload successful.", UpdateStatus::Upload));

  const auto format = archiveFormatFor(filename);
  if (!format) {
    return failUpload(makeStatus(UpdateStatus::FAILURE,
                                 "Unable to extract bundle. Unsupported format: " + filename,
                                 UpdateStatus::Extract));
  }
  const fs::path bundleDir = workDir_ / utils::kBundleDirName;
  if (auto error = extractBundle(bundleFile, *format, bundleDir)) {
    serviceLog().info("error: {}", error->message());
    return failUpload(
        makeStatus(UpdateStatus::FAILURE, "unable to extract bundle", UpdateStatus::Extract),
        error->message());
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

  if (!bootFiles.empty()) {
    if (auto failure = updateBoot(bootFiles)) return *failure;
  }
  const UpdateStatus done =
      makeStatus(UpdateStatus::SUCCESS, "Update successful. It is safe to reboot Vantrel.",
                 UpdateStatus::Cleanup);
  broadcastUpdateStatus(done);
  return UploadOutcome{done, {}};
}

std::optional<UploadOutcome> VantrelUpdateService::updateBoot(const BootFiles& bootFiles) {
  std::lock_guard boot(bootPartition_);
  const fs::path mountPoint = bootMountPoint();
  if (auto error = utils::MountBoot(settings_.bootDevice, mountPoint)) {
    return failUpload(
        makeStatus(UpdateStatus::FAILURE, "error mounting boot partition", UpdateStatus::MountBoot),
        error->message());
  }
  broadcastUpdateStatus(
      makeStatus(UpdateStatus::SUCCESS, "mounted boot partition", UpdateStatus::MountBoot));

  for (const auto& [path, base] : bootFiles) {
    // Only a regular file of the bundle is copied: a link or a device planted under a boot
    // file's name must not carry other content onto the boot partition. The copy goes in
    // blocks, so a kernel image never sits in memory whole.
    if (auto error = utils::CopyFile(path, mountPoint / base, 0777)) {
      return failUpload(makeStatus(UpdateStatus::FAILURE, "error copying boot file " + base,
                                   UpdateStatus::CopyBoot),
                        error->message());
    }
    broadcastUpdateStatus(
        makeStatus(UpdateStatus::SUCCESS, "copied boot file " + base, UpdateStatus::CopyBoot));
  }

  if (auto error = utils::SyncFS()) {
    return failUpload(
        makeStatus(UpdateStatus::FAILURE, "error syncing boot partition", UpdateStatus::SyncBoot),
        error->message());
  }
  broadcastUpdateStatus(
      makeStatus(UpdateStatus::SUCCESS, "sync'd boot partition", UpdateStatus::SyncBoot));

  if (auto error = utils::Unmount(settings_.bootDevice)) {
    return failUpload(makeStatus(UpdateStatus::FAILURE, "error unmounting boot partition",
                                 UpdateStatus::UnmountBoot),
                      error->message());
  }
  broadcastUpdateStatus(
      makeStatus(UpdateStatus::SUCCESS, "unmounted boot partition", UpdateStatus::UnmountBoot));
  return std::nullopt;
}

grpc::Status VantrelUpdateService::Steps(grpc::ServerContext* context, const service::Empty*,
                                         grpc::ServerWriter<UpdateStatus>* writer) {
  auto id = newClientId();
  if (!id) return grpc::Status(grpc::StatusCode::INTERNAL, id.error().message());
  const std::string clientId = id.value();
  auto queue = addUpdateStatusClient(clientId, context);
  utils::ScopeExit remove([&] {
    queue->close();
    removeUpdateStatusClient(clientId);
  });
  // The stream's initial metadata tells the watcher that it is registered: every status
  // broadcast from now on reaches it.
  writer->SendInitialMetadata();

  bool sent = true;
  while (sent && !context->IsCancelled() && !stopping_ && !queue->closed()) {
    if (auto status = queue->take(kWatchPoll)) sent = writer->Write(*status);
  }
  // A dropped watcher's call has already ended with this status (see broadcastUpdateStatus).
  if (queue->overflowed())
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, droppedMessage(queue->capacity()));
  if (!sent) return endedCallStatus(*context);
  return grpc::Status::OK;
}

std::shared_ptr<StatusQueue> VantrelUpdateService::addUpdateStatusClient(
    const std::string& id, grpc::ServerContext* context) {
  serviceLog().info("Adding client to map: {}", id);
  auto queue = std::make_shared<StatusQueue>(settings_.watcherBacklog);
  std::lock_guard lock(mutex_);
  clients_[id] = WatcherEntry{queue, context};
  return queue;
}

void VantrelUpdateService::removeUpdateStatusClient(const std::string& id) {
  serviceLog().info("Removing client from map: {}", id);
  std::lock_guard lock(mutex_);
  if (auto it = clients_.find(id); it != clients_.end()) {
    it->second.queue->close();
    clients_.erase(it);
  }
}

void VantrelUpdateService::broadcastUpdateStatus(const UpdateStatus& status) {
  std::lock_guard lock(mutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    const auto& [id, watcher] = *it;
    serviceLog().info("Sending status update to client [{}]: {}", id, describeStatus(status));
    if (watcher.queue->put(status)) {
      ++it;
      continue;
    }
    if (watcher.queue->overflowed()) {
      // The stream may be stuck in a write that the watcher's closed receive window never lets
      // through, so the call is ended from here: its status travels in the trailers, which
      // flow control does not hold back. The entry's context is alive while the entry is in
      // the map, and the map is locked.
      const std::string message = droppedMessage(watcher.queue->capacity());
      serviceLog().info("Dropping client [{}]: {}", id, message);
      grpc_call_cancel_with_status(watcher.context->c_call(), GRPC_STATUS_RESOURCE_EXHAUSTED,
                                   message.c_str(), nullptr);
    }
    it = clients_.erase(it);
  }
}

}  // namespace vantrel::update
