/*
 * Starts a gRPC server for the service.
 */
#include "update_server.h"

#include <algorithm>
#include <climits>

namespace vantrel::update {

std::unique_ptr<grpc::Server> startUpdateServer(VantrelUpdateService& service,
                                                const std::string& address, int* selectedPort) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), selectedPort);
  builder.SetMaxReceiveMessageSize(
      static_cast<int>(std::min<std::size_t>(service.settings().maxReceiveBytes, INT_MAX)));
  builder.RegisterService(&service);
  builder.RegisterCallbackGenericService(&service.updateCalls());
  auto server = builder.BuildAndStart();
  // A port still 0 after start means no port was bound, so the server counts as not started.
  if (server && selectedPort && *selectedPort == 0) return nullptr;
  return server;
}

}  // namespace vantrel::update
