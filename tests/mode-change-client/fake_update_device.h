// A test double of a Vantrel device's update service on a loopback port. It answers SetEEPROM
// and Reboot, records every request exactly as its bytes arrived, and can be told to fail either
// method with a status.
#pragma once

#include <grpcpp/grpcpp.h>
#include <update.grpc.pb.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

// One request as the device received it.
struct ReceivedCall {
  std::string method;   // "SetEEPROM" or "Reboot"
  std::string request;  // the serialized request, as received
  // Time left until the call's deadline when it arrived; none without a deadline.
  std::optional<std::chrono::system_clock::duration> deadline_in;
};

class FakeUpdateDevice final
    : public service::UpdateService::WithRawCallbackMethod_SetEEPROM<
          service::UpdateService::WithRawCallbackMethod_Reboot<service::UpdateService::Service>> {
 public:
  using WithRawCallbackMethod_Reboot::Reboot;
  using WithRawCallbackMethod_SetEEPROM::SetEEPROM;

  // Replies with `status` instead of success (nullopt: succeed).
  void fail_set_eeprom(std::optional<grpc::Status> status);
  void fail_reboot(std::optional<grpc::Status> status);
  // Accepts the call and never answers it (until the device is released).
  void silence_set_eeprom();
  void silence_reboot();
  // Ends every call left unanswered; the server's shutdown waits for them.
  void release_silenced();

  std::vector<ReceivedCall> calls() const;

  grpc::ServerUnaryReactor* SetEEPROM(grpc::CallbackServerContext* context,
                                      const grpc::ByteBuffer* request,
                                      grpc::ByteBuffer* response) override;
  grpc::ServerUnaryReactor* Reboot(grpc::CallbackServerContext* context,
                                   const grpc::ByteBuffer* request,
                                   grpc::ByteBuffer* response) override;

 private:
  grpc::ServerUnaryReactor* answer(grpc::CallbackServerContext* context, const char* method,
                                   const grpc::ByteBuffer& request, grpc::ByteBuffer* response,
                                   const google::protobuf::Message& reply,
                                   const std::optional<grpc::Status>& failure, bool silent);

  mutable std::mutex mutex_;
  std::optional<grpc::Status> set_eeprom_failure_;
  std::optional<grpc::Status> reboot_failure_;
  bool silent_set_eeprom_ = false;
  bool silent_reboot_ = false;
  std::vector<grpc::ServerUnaryReactor*> silenced_;
  std::vector<ReceivedCall> calls_;
};

// A started gRPC server holding a FakeUpdateDevice on 127.0.0.1:<port>; stops when destroyed.
class FakeDeviceServer {
 public:
  explicit FakeDeviceServer(int port);
  ~FakeDeviceServer();
  FakeDeviceServer(const FakeDeviceServer&) = delete;
  FakeDeviceServer& operator=(const FakeDeviceServer&) = delete;

  bool listening() const { return server_ != nullptr; }
  FakeUpdateDevice& device() { return device_; }

 private:
  FakeUpdateDevice device_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace vantrel::test
