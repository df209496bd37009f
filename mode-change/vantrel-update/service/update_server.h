// Starting a gRPC server that serves the update service.
#pragma once

#include <grpcpp/grpcpp.h>

#include <cstddef>
#include <memory>
#include <string>

namespace vantrel::update {

// Listens on `address` (host:port; port 0 picks a free one, reported in selectedPort) without
// transport security, accepting requests up to maxReceiveBytes. Null when the server could not
// start.
std::unique_ptr<grpc::Server> startUpdateServer(grpc::Service& service, const std::string& address,
                                                std::size_t maxReceiveBytes, int* selectedPort);

}  // namespace vantrel::update
