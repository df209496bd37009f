// vantrel-upload: sends a firmware bundle to a Vantrel device's update service and prints every
// status of its processing as the device broadcasts it. With --watch it only prints statuses.
#include <grpcpp/grpcpp.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "update.grpc.pb.h"

namespace {

void print_status(const char* source, const service::UpdateStatus& status) {
  std::printf("%-7s %-12s %-8s %s\n", source,
              service::UpdateStatus_Step_Name(status.step()).c_str(),
              service::UpdateStatus_Result_Name(status.result()).c_str(), status.message().c_str());
  std::fflush(stdout);
}

// The pipeline of one upload has ended with this status: a failure, or its final success.
bool ends_pipeline(const service::UpdateStatus& status) {
  return status.result() == service::UpdateStatus::FAILURE ||
         status.step() == service::UpdateStatus::Cleanup;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Upload a firmware bundle to a Vantrel device and watch its installation."};
  std::string target = "192.168.40.1:8888";
  std::string bundle_path;
  bool watch_only = false;
  app.add_option("-t,--target", target, "address:port of the device's update service")
      ->capture_default_str();
  app.add_flag("-w,--watch", watch_only, "only print the statuses the device broadcasts");
  app.add_option("bundle", bundle_path, "bundle file (.tar or .tar.bz2)");
  CLI11_PARSE(app, argc, argv);
  if (!watch_only && bundle_path.empty()) {
    std::cerr << "vantrel-upload: a bundle file is needed unless --watch is given\n";
    return 2;
  }

  auto channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(30))) {
    std::cerr << "vantrel-upload: cannot connect to " << target << "\n";
    return 1;
  }
  auto stub = service::UpdateService::NewStub(channel);

  // Watch first, so that no status of the upload is missed: the service sends the stream's
  // initial metadata once the watcher is registered.
  grpc::ClientContext watch_context;
  auto reader = stub->Steps(&watch_context, service::Empty{});
  reader->WaitForInitialMetadata();

  std::atomic<bool> succeeded{false};
  std::thread watcher([&] {
    service::UpdateStatus status;
    while (reader->Read(&status)) {
      print_status("device", status);
      if (!watch_only && ends_pipeline(status)) {
        succeeded = status.result() == service::UpdateStatus::SUCCESS;
        watch_context.TryCancel();
      }
    }
  });

  int exit_code = 0;
  if (!watch_only) {
    std::ifstream in(bundle_path, std::ios::binary);
    if (!in) {
      std::cerr << "vantrel-upload: cannot read " << bundle_path << "\n";
      watch_context.TryCancel();
      watcher.join();
      return 1;
    }
    service::Upload upload;
    upload.set_bundle(std::string(std::istreambuf_iterator<char>(in), {}));
    upload.set_filename(bundle_path);

    grpc::ClientContext context;
    service::UpdateStatus reply;
    grpc::Status status = stub->Update(&context, upload, &reply);
    if (!status.ok()) {
      std::cerr << "vantrel-upload: Update failed: " << status.error_message() << "\n";
      watch_context.TryCancel();
      exit_code = 1;
    } else {
      print_status("reply", reply);
      if (reply.result() != service::UpdateStatus::SUCCESS) {
        watch_context.TryCancel();
        exit_code = 1;
      }
    }
  }
  watcher.join();
  reader->Finish();
  if (!watch_only && exit_code == 0 && !succeeded) exit_code = 1;
  return exit_code;
}
