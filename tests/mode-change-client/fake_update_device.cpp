#include "fake_update_device.h"

#include <string>
#include <utility>

namespace vantrel::test {
namespace {

// If Dump fails, the call is recorded with an empty request.
std::string raw_bytes(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (buffer.Dump(&slices).ok()) {
    for (const grpc::Slice& slice : slices) bytes.append(slice.begin(), slice.end());
  }
  return bytes;
}

}  // namespace

// The setting applies to calls that arrive after it is made.
void FakeUpdateDevice::fail_set_eeprom(std::optional<grpc::Status> status) {
  const std::lock_guard lock(mutex_);
  set_eeprom_failure_ = std::move(status);
}

void FakeUpdateDevice::fail_reboot(std::optional<grpc::Status> status) {
  const std::lock_guard lock(mutex_);
  reboot_failure_ = std::move(status);
}

void FakeUpdateDevice::silence_set_eeprom() {
  const std::lock_guard lock(mutex_);
  silent_set_eeprom_ = true;
}

void FakeUpdateDevice::silence_reboot() {
  const std::lock_guard lock(mutex_);
  silent_reboot_ = true;
}

// The parked reactors are taken out under the lock and finished after it is released; since the
// list is emptied, each reactor is finished only once.
void FakeUpdateDevice::release_silenced() {
  std::vector<grpc::ServerUnaryReactor*> silenced;
  {
    const std::lock_guard lock(mutex_);
    silenced.swap(silenced_);
  }
  for (grpc::ServerUnaryReactor* reactor : silenced)
    reactor->Finish(grpc::Status(grpc::StatusCode::CANCELLED, "released"));
}

std::vector<ReceivedCall> FakeUpdateDevice::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

grpc::ServerUnaryReactor* FakeUpdateDevice::SetEEPROM(grpc::CallbackServerContext* context,
                                                      const grpc::ByteBuffer* request,
                                                      grpc::ByteBuffer* response) {
  // A device answers with the EEPROM as re-read after the write.
  service::EEPROM reread;
  // Fixed reply contents, serialized only when the call succeeds.
  reread.set_mode(service::EEPROM::USE_SERIAL);
  reread.set_serialnumber(12345);
  return answer(context, "SetEEPROM", *request, response, reread, set_eeprom_failure_,
                silent_set_eeprom_);
}

grpc::ServerUnaryReactor* FakeUpdateDevice::Reboot(grpc::CallbackServerContext* context,
                                                   const grpc::ByteBuffer* request,
                                                   grpc::ByteBuffer* response) {
  return answer(context, "Reboot", *request, response, service::Empty{}, reboot_failure_,
                silent_reboot_);
}

grpc::ServerUnaryReactor* FakeUpdateDevice::answer(
    grpc::CallbackServerContext* context, const char* method, const grpc::ByteBuffer& request,
    grpc::ByteBuffer* response, const google::protobuf::Message& reply,
    const std::optional<grpc::Status>& failure, bool silent) {
  grpc::Status status = grpc::Status::OK;
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  {
    const std::lock_guard lock(mutex_);
    std::optional<std::chrono::system_clock::duration> deadline_in;
    // time_point::max marks a call without a deadline, so deadline_in stays empty.
    if (context->deadline() != std::chrono::system_clock::time_point::max())
      deadline_in = context->deadline() - std::chrono::system_clock::now();
    calls_.push_back({method, raw_bytes(request), deadline_in});
    // A silenced call is recorded but left unfinished until release_silenced.
    if (silent) {
      silenced_.push_back(reactor);
      return reactor;
    }
    // The failure status is copied while the lock is held, so a concurrent fail_* call cannot
    // change it halfway.
    if (failure) status = *failure;
  }
  if (status.ok()) {
    // A failed call gets no response body.
    grpc::Slice slice(reply.SerializeAsString());
    *response = grpc::ByteBuffer(&slice, 1);
  }
  reactor->Finish(status);
  return reactor;
}

FakeDeviceServer::FakeDeviceServer(int port) {
  grpc::ServerBuilder builder;
  int bound_port = 0;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(),
                           &bound_port);
  // Fail to start rather than share the port with another listener.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(&device_);
  server_ = builder.BuildAndStart();
  // bound_port differs from port when binding failed (0 in that case), so the server is dropped
  // and listening() reports false.
  if (server_ && bound_port != port) server_.reset();
}

FakeDeviceServer::~FakeDeviceServer() {
  // Parked calls are finished first, since Shutdown waits for outstanding calls.
  device_.release_silenced();
  if (server_) server_->Shutdown();
}

}  // namespace vantrel::test
