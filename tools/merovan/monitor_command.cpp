// merovan monitor: prints every frame a device sends, decoded, until it is interrupted.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "commands.h"
#include "connection_options.h"
#include "frame_text.h"
#include "merovan/connection.h"
#include "merovan/errors.h"
#include "merovan/message_parser.h"

namespace merovan::tool {
namespace {

constexpr DWORD kPollMs = 200;  // how soon an interrupt is noticed

std::atomic<bool> g_interrupted{false};

void on_interrupt(int) { g_interrupted.store(true); }

struct MonitorOptions {
  ConnectionOptions connection;
  bool query = false;  // send the version query first (a UDP device learns who listens)
};

int monitor(const MonitorOptions& options) {
  struct sigaction action{};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  if (FAILED(InitMessageParser())) std::cerr << "merovan monitor: no message schemas; frames are shown as bytes\n";

  tagMVINTF* conn = open_connection("monitor", options.connection);
  if (conn == nullptr) return 1;
  std::cout << "monitoring " << options.connection.address << "; interrupt to stop" << std::endl;
  const BYTE query[kLimpHeaderSize] = {0x21, 0, 2, 0xFF, 0, 4, 0x7E, 0x5C, 8, 0, 0, 0};
  int status = 0;
  if (options.query && FAILED(SendToMerovan(conn, reinterpret_cast<const limp_msg*>(query)))) {
    std::cerr << "merovan monitor: " << error_text(GetLastMVWError(conn)) << "\n";
    status = 1;
  }
  const auto start = std::chrono::steady_clock::now();
  while (status == 0 && !g_interrupted.load()) {
    limp_msg* frame = nullptr;
    const HRESULT hr = ReceiveFromMerovan(conn, kPollMs, &frame);
    if (FAILED(hr)) {
      std::cerr << "merovan monitor: " << error_text(GetLastMVWError(conn)) << "\n";
      status = 1;
      break;
    }
    if (frame == nullptr) continue;
    const auto* bytes = reinterpret_cast<const BYTE*>(frame);
    std::vector<BYTE> copy(bytes, bytes + limp_len(frame));
    std::free(frame);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.3f s] ", seconds);
    std::cout << stamp << "received " << to_hex(copy.data(), copy.size()) << "\n";
    print_decoded(copy, std::cout);
    std::cout.flush();
  }
  CloseMerovanConnection(conn);
  return status;
}

}  // namespace

void add_monitor_command(CLI::App& app) {
  auto options = std::make_shared<MonitorOptions>();
  auto* cmd = app.add_subcommand("monitor", "print the frames a device sends, decoded, until interrupted");
  add_connection_options(cmd, options->connection);
  cmd->add_flag("--query", options->query, "send the version query first (over UDP the device then knows where to send)");
  cmd->callback([options] { g_exit_status = monitor(*options); });
}

}  // namespace merovan::tool
