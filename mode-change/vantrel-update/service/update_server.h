// Starting a gRPC server that serves the update service.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "service_impl.h"

namespace vantrel::update {

// Listens on `address` (host:port; port 0 picks a free one, reported in selectedPort) without
// transport security, accepting requests up to the service's maxReceiveBytes. Null when the
// server could not start.
std::unique_ptr<grpc::Server> startUpdateServer(VantrelUpdateService& service,
                                                const std::string& address, int* selectedPort);

}  // namespace vantrel::update
