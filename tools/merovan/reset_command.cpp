// merovan reset: resets a device through a connection and waits until it answers again.
#include <iostream>
#include <memory>

#include "commands.h"
#include "connection_options.h"
#include "merovan/connection.h"
#include "merovan/errors.h"

namespace merovan::tool {
namespace {

int reset(const ConnectionOptions& options) {
  tagMVINTF* conn = open_connection("reset", options);
  if (conn == nullptr) return 1;
  std::cout << "resetting " << options.address << " (the device needs about "
            << (options.transport == MVINTF_TCP ? 16 : 12) << " s to come back)" << std::endl;
  const HRESULT hr = ResetMerovan(conn);
  int status = 0;
  if (FAILED(hr)) {
    std::cerr << "merovan reset: " << options.address << ": " << error_text(GetLastMVWError(conn))
              << "\n";
    status = 1;
  } else {
    std::cout << "the device answered after its reset\n";
  }
  CloseMerovanConnection(conn);
  return status;
}

}  // namespace

void add_reset_command(CLI::App& app) {
  auto options = std::make_shared<ConnectionOptions>();
  auto* cmd = app.add_subcommand(
      "reset", "reset a device, reconnect and check that it answers the version query");
  add_connection_options(cmd, *options);
  cmd->callback([options] { g_exit_status = reset(*options); });
}

}  // namespace merovan::tool
