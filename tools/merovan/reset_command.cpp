// merovan reset: resets a device through a connection and waits until it answers again.
#include <iostream>
#include <memory>

#include "command_line.h"
#include "commands.h"
#include "connection_options.h"
#include "merovan/connection.h"
#include "merovan/errors.h"

namespace merovan::tool {
namespace {

// Checks the options, opens a connection, resets the device and closes the connection; returns
// cli::kSuccess only when ResetMerovan succeeds.
int reset(const CLI::App& command, const ConnectionOptions& options) {
  // Bad options are reported as a usage error of the parent command before any connection is
  // opened.
  if (const std::string problem = check_connection_options(options); !problem.empty())
    return cli::usage_error(*command.get_parent(), problem);
  tagMVINTF* conn = open_connection("reset", options);
  if (conn == nullptr) return cli::kFailed;
  // The wait announced is 16 s over TCP and 12 s for every other transport; std::endl flushes it
  // so that it shows before the reset blocks.
  std::cerr << "merovan reset: resetting " << describe_device(options)
            << " (the device needs about " << (options.transport == MVINTF_TCP ? 16 : 12)
            << " s to come back)" << std::endl;
  const HRESULT hr = ResetMerovan(conn);
  int status = cli::kSuccess;
  if (FAILED(hr)) {
    std::cerr << "merovan reset: " << describe_device(options) << ": "
              << error_text(GetLastMVWError(conn)) << "\n";
    status = cli::kFailed;
  } else {
    std::cout << "the device answered after its reset\n";
  }
  // The connection is closed on success and on failure alike, and only then is the status
  // returned.
  CloseMerovanConnection(conn);
  return status;
}

}  // namespace

void add_reset_command(CLI::App& app) {
  // Shared so that the options filled in at parse time are still alive when the callback runs.
  auto options = std::make_shared<ConnectionOptions>();
  auto* cmd = app.add_subcommand(
      "reset", "reset a device, reconnect and check that it answers the version query");
  // No line settings: the reset reopens the line with the settings saved for it.
  add_connection_options(cmd, *options, false);
  cli::set_examples(*cmd,
                    "  merovan reset --tcp 192.168.0.5      (takes about 16 s)\n"
                    "  merovan reset --serial ttyUSB0       (about 12 s)\n");
  cmd->callback([cmd, options] { g_exit_status = reset(*cmd, *options); });
}

}  // namespace merovan::tool
