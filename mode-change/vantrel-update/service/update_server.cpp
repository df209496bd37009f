#include "update_server.h"

#include <climits>

namespace vantrel::update {

std::unique_ptr<grpc::Server> startUpdateServer(grpc::Service& service, const std::string& address,
                                                std::size_t maxReceiveBytes, int* selectedPort) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), selectedPort);
  builder.SetMaxReceiveMessageSize(
      static_cast<int>(std::min<std::size_t>(maxReceiveBytes, INT_MAX)));
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  if (server && selectedPort && *selectedPort == 0) return nullptr;
  return server;
}

}  // namespace vantrel::update
