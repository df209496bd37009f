/*
 * Serves a VantrelUpdateService, built from the fake device's settings, on a loopback gRPC server
 * with a port chosen at start. A client stub reaches it over a channel with no send-size limit.
 * Tests call methods through the stub, or through `rawUpdate` for hand-made request bytes. Each
 * Watcher keeps one Steps stream on its own thread and collects statuses under its mutex. The
 * destructor shuts down in a fixed order: the service begins its shutdown, the server drains with
 * a five-second deadline, then the service finishes.
 */
#include "service_harness.h"

#include <grpcpp/impl/client_unary_call.h>

#include <chrono>

#include "update_server.h"

namespace vantrel::test {
namespace {

constexpr auto kBound = std::chrono::seconds(20);

template <typename Predicate>
bool waitUntil(Predicate done) {
  // Every wait in the harness shares the same 20-second bound.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // The condition is checked before any sleep, so one that already holds returns true at once.
  // Otherwise it is polled every 10 ms until it holds or the deadline passes, which returns false.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

ServiceHarness::ServiceHarness(std::function<void(update::ServiceSettings&)> adjust,
                               std::size_t maxReceiveBytes) {
  update::ServiceSettings settings = device.settings();
  // This is set before `adjust` runs, so `adjust` can still override it.
  settings.maxReceiveBytes = maxReceiveBytes;
  if (adjust) adjust(settings);
  service = std::make_unique<update::VantrelUpdateService>(settings, kTestAuthorization);
  // Port 0 lets the server choose a port, which it writes into `port`.
  server = update::startUpdateServer(*service, "127.0.0.1:0", &port);
  if (!server) throw std::runtime_error("the test server did not start");
  grpc::ChannelArguments args;
  // -1 removes the client's send limit, so oversized requests reach the server and meet its own
  // receive limit.
  args.SetMaxSendMessageSize(-1);
  channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                      grpc::InsecureChannelCredentials(), args);
  stub = service::UpdateService::NewStub(channel);
}

grpc::Status ServiceHarness::rawUpdate(const std::string& request, service::UpdateStatus* reply,
                                       const std::string& method) {
  grpc::Slice slice(request);
  const grpc::ByteBuffer requestBytes(&slice, 1);
  grpc::ByteBuffer replyBytes;
  grpc::ClientContext context;
  // A generic call with raw byte buffers skips protobuf serialization. This lets tests send
  // malformed bytes, or call another method by its path.
  const grpc::Status status = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
      channel.get(),
      grpc::internal::RpcMethod(method.c_str(), grpc::internal::RpcMethod::NORMAL_RPC), &context,
      requestBytes, &replyBytes);
  if (status.ok()) {
    std::vector<grpc::Slice> slices;
    std::string bytes;
    (void)replyBytes.Dump(&slices);
    for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
    reply->ParseFromString(bytes);
  }
  return status;
}

ServiceHarness::~ServiceHarness() {
  service->BeginShutdown();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
  service->Shutdown();
}

service::Upload ServiceHarness::bundle(const std::string& filename,
                                       const std::vector<ArchiveEntry>& entries) {
  const auto file = device.root() / "bundle-source";
  writeTarArchive(file, entries, filename.ends_with("bz2"));
  service::Upload upload;
  upload.set_filename(filename);
  upload.set_bundle(FakeDevice::readFile(file));
  std::filesystem::remove(file);
  return upload;
}

service::UpdateStatus ServiceHarness::update(const service::Upload& upload) {
  grpc::ClientContext context;
  service::UpdateStatus reply;
  grpc::Status status = stub->Update(&context, upload, &reply);
  // A transport failure becomes a reply message with a fixed prefix, so message comparisons show
  // it.
  if (!status.ok()) reply.set_message("RPC failed: " + status.error_message());
  return reply;
}

service::UpdateStatus ServiceHarness::updateWhenIdle(const service::Upload& upload) {
  service::UpdateStatus reply;
  // Update is retried while the service answers "pending". After 20 seconds the last pending reply
  // is returned unchanged.
  waitUntil([&] {
    reply = update(upload);
    return reply.message() != "previous update still pending";
  });
  return reply;
}

bool ServiceHarness::waitForWatchers(std::size_t count) {
  return waitUntil([&] { return service->watcherCount() == count; });
}

Watcher::Watcher(service::UpdateService::Stub& stub) {
  // The thread holds `stub` by reference, so the stub must outlive this Watcher.
  reader_ = std::thread([this, &stub] {
    auto reader = stub.Steps(&context_, service::Empty());
    service::UpdateStatus status;
    while (reader->Read(&status)) {
      std::lock_guard lock(mutex_);
      received_.push_back(status);
      // Reading stops at the final status of an upload: any FAILURE, or the Cleanup step.
      if (status.result() == service::UpdateStatus::FAILURE ||
          status.step() == service::UpdateStatus::Cleanup) {
        context_.TryCancel();  // the upload is over: leave
        break;
      }
    }
    status_ = reader->Finish();
  });
}

Watcher::~Watcher() {
  // Cancelling first keeps the join from waiting on a stream the server would hold open.
  cancel();
  if (reader_.joinable()) reader_.join();
}

void Watcher::cancel() { context_.TryCancel(); }

std::vector<service::UpdateStatus> Watcher::finish() {
  // `finish` does not cancel. It returns only once the stream ends or delivers a final status.
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(mutex_);
  return received_;
}

bool Watcher::waitForCount(std::size_t count) {
  return waitUntil([&] {
    std::lock_guard lock(mutex_);
    return received_.size() >= count;
  });
}

std::string brief(const service::UpdateStatus& status) {
  return service::UpdateStatus::Result_Name(status.result()) + "|" +
         service::UpdateStatus::Step_Name(status.step()) + "|" + status.message();
}

std::vector<std::string> brief(const std::vector<service::UpdateStatus>& statuses) {
  std::vector<std::string> lines;
  for (const auto& status : statuses) lines.push_back(brief(status));
  return lines;
}

}  // namespace vantrel::test
