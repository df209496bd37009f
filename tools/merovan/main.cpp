// merovan: the command-line face of libMerovanCoInstaller.
#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands.h"

namespace merovan::tool {
// Set by the callback of whichever subcommand runs. It is read after parsing through the lambda
// passed to cli::run.
int g_exit_status = 0;
}  // namespace merovan::tool

int main(int argc, char** argv) {
  CLI::App app{"Talk to Merovan devices, decode and build their frames, and download ROM files.\n"
               "'merovan COMMAND --help' tells more about each command; 'man merovan' about all."};
  // Registers the program name and the help epilogue, which holds the examples and the meaning of
  // each exit status.
  merovan::cli::prepare(
      app, "merovan",
      "  merovan decode \"21 00 02 FF 00 04 7E 5C 08 00 00 00\"\n"
      "  merovan send --tcp 192.168.0.5 \"21 00 02 FF 00 00 7E 00 08 00 00 00\"\n"
      "  merovan new Version_Query | merovan encode\n"
      "  merovan download protocol.rom --tcp 192.168.0.5\n"
      "Exit status: 0 success, 1 the operation failed, 2 usage error, 130 interrupted.");
  // Exactly one subcommand must be given; a bare "merovan" is a usage error.
  app.require_subcommand(1);

  // One line per subcommand; each is defined in its own file.
  merovan::tool::add_decode_command(app);
  merovan::tool::add_send_command(app);
  merovan::tool::add_new_command(app);
  merovan::tool::add_encode_command(app);
  merovan::tool::add_messages_command(app);
  merovan::tool::add_reset_command(app);
  merovan::tool::add_monitor_command(app);
  merovan::tool::add_info_command(app);
  merovan::tool::add_download_command(app);
  merovan::tool::add_discover_command(app);
  merovan::tool::add_devices_command(app);
  merovan::tool::add_configure_command(app);

  // cli::run receives the status through a function, because the status is known only after a
  // subcommand's callback has run.
  return merovan::cli::run(app, argc, argv, [] { return merovan::tool::g_exit_status; });
}
