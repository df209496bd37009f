// A VantrelUpdateService on a real gRPC server on a loopback port, over a fake device, with a
// client stub, and Steps watchers that collect what the stream delivers.
#pragma once

#include <grpcpp/grpcpp.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_device.h"
#include "service_impl.h"
#include "test_archive.h"
#include "update.grpc.pb.h"

namespace vantrel::test {

inline constexpr const char* kTestAuthorization = "k3y-0K";

class ServiceHarness {
 public:
  // `adjust` changes the service's settings before it starts.
  explicit ServiceHarness(std::function<void(update::ServiceSettings&)> adjust = {},
                          std::size_t maxReceiveBytes = update::kDefaultMaxReceiveBytes);
  ~ServiceHarness();

  FakeDevice device;
  std::unique_ptr<update::VantrelUpdateService> service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<service::UpdateService::Stub> stub;

  // Update (or another method) with a request given as its serialized bytes; the reply, or the
  // call's error.
  grpc::Status rawUpdate(const std::string& request, service::UpdateStatus* reply,
                         const std::string& method = "/service.UpdateService/Update");

  // Reads a tar (or tar.bz2) built from the entries into an Upload named `filename`.
  service::Upload bundle(const std::string& filename, const std::vector<ArchiveEntry>& entries);
  service::UpdateStatus update(const service::Upload& upload);
  // Retries Update while the previous upload is still pending (bounded); the last reply.
  service::UpdateStatus updateWhenIdle(const service::Upload& upload);
  // Waits (bounded) until the service has `count` registered watchers.
  bool waitForWatchers(std::size_t count);
};

// One Steps call read on its own thread until the final status of an upload (a FAILURE, or
// step Cleanup), until the stream ends, or until cancelled.
class Watcher {
 public:
  explicit Watcher(service::UpdateService::Stub& stub);
  ~Watcher();
  void cancel();
  // Waits until the reading thread has ended; the statuses received.
  std::vector<service::UpdateStatus> finish();
  // Waits (bounded) until `count` statuses have arrived.
  bool waitForCount(std::size_t count);
  grpc::Status status() const { return status_; }

 private:
  grpc::ClientContext context_;
  std::mutex mutex_;
  std::vector<service::UpdateStatus> received_;
  grpc::Status status_;
  std::thread reader_;
};

// "SUCCESS|Upload|Upload successful." for compact comparisons.
std::string brief(const service::UpdateStatus& status);
std::vector<std::string> brief(const std::vector<service::UpdateStatus>& statuses);

}  // namespace vantrel::test
