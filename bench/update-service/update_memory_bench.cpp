// Peak memory of the device host while it receives a 64 MiB bundle over loopback, beside the
// bundle's own size. The host program runs as a child process, so that its peak resident size
// (VmHWM) holds only the server's side of the transfer.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "bench_bundle.h"
#include "update.grpc.pb.h"

extern char** environ;

namespace vantrel::bench {
namespace {

namespace fs = std::filesystem;

// The host program serving on a loopback port, stopped at destruction.
class HostProcess {
 public:
  explicit HostProcess(const TempDir& dir) {
    // The only tool the update path may run here is the mount listing of the clean-up;
    // a fake that lists nothing keeps it off the real system.
    fs::create_directories(dir.path() / "bin");
    fs::create_directories(dir.path() / "work");
    std::ofstream(dir.path() / "bin" / "mount") << "#!/bin/sh\nexit 0\n";
    fs::permissions(dir.path() / "bin" / "mount", fs::perms::owner_all);

    std::vector<std::string> args = {VANTREL_UPDATE_SERVICE_BINARY, "--listen", "127.0.0.1:0",
                                     "--work-dir", (dir.path() / "work").string()};
    std::vector<std::string> env = {
        "VANTREL_AUTHORIZATION=bench1",
        "PATH=" + (dir.path() / "bin").string() + ":" + ::getenv("PATH")};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start the host program");

    // The first lines say which port the server took; the rest of its log is discarded.
    std::string log;
    std::smatch match;
    const std::regex portLine(R"(\(port (\d+)\))");
    char buffer[256];
    ssize_t n = 0;
    while (!std::regex_search(log, match, portLine) &&
           (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
      log.append(buffer, static_cast<std::size_t>(n));
    if (match.empty()) throw std::runtime_error("the host program did not start: " + log);
    port_ = std::stoi(match[1]);
    drain_ = std::thread([fd = fds[0]] {
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
      ::close(fd);
    });
  }

  ~HostProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    drain_.join();
  }

  int port() const { return port_; }

  // Peak resident set size of the host so far, in bytes.
  std::size_t peakResidentBytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) {
        std::istringstream fields(line.substr(6));
        std::size_t kib = 0;
        fields >> kib;
        return kib * 1024;
      }
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::thread drain_;
};

service::UpdateStatus upload(service::UpdateService::Stub& stub, const service::Upload& request) {
  grpc::ClientContext context;
  service::UpdateStatus reply;
  const grpc::Status status = stub.Update(&context, request, &reply);
  if (!status.ok()) throw std::runtime_error("Update failed: " + status.error_message());
  return reply;
}

// Repeats the upload while the previous one is still being processed.
void uploadWhenIdle(service::UpdateService::Stub& stub, const service::Upload& request) {
  while (upload(stub, request).message() == "previous update still pending")
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void BM_UpdatePeakMemory_VsBundleSize(benchmark::State& state) {
  TempDir dir;
  const fs::path bundleFile = dir.path() / "bundle.tar";
  writeBenchBundle(bundleFile);
  service::Upload bundle;
  bundle.set_filename("bundle.tar");
  {
    std::ifstream in(bundleFile, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    bundle.set_bundle(content.str());
  }
  service::Upload warmUp;
  warmUp.set_filename("warm-up.tgz");
  warmUp.set_bundle("not an archive");

  double ratio = 0, peakDelta = 0;
  for (auto _ : state) {
    HostProcess host(dir);
    grpc::ChannelArguments args;
    args.SetMaxSendMessageSize(-1);
    auto stub = service::UpdateService::NewStub(grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(host.port()), grpc::InsecureChannelCredentials(), args));
    uploadWhenIdle(*stub, warmUp);
    uploadWhenIdle(*stub, warmUp);  // the first upload's processing has ended
    const std::size_t before = host.peakResidentBytes();
    uploadWhenIdle(*stub, bundle);
    uploadWhenIdle(*stub, warmUp);  // the bundle's processing has ended
    peakDelta = static_cast<double>(host.peakResidentBytes() - before);
    ratio = peakDelta / static_cast<double>(bundle.bundle().size());
  }
  state.counters["bundle_MiB"] = static_cast<double>(bundle.bundle().size()) / (1 << 20);
  state.counters["peak_delta_MiB"] = peakDelta / (1 << 20);
  state.counters["peak_delta_per_bundle_byte"] = ratio;
}

BENCHMARK(BM_UpdatePeakMemory_VsBundleSize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace vantrel::bench
