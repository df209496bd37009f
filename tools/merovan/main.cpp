// merovan: the command-line face of libMerovanCoInstaller.
#include <CLI/CLI.hpp>

#include "commands.h"

namespace merovan::tool {
int g_exit_status = 0;
}  // namespace merovan::tool

int main(int argc, char** argv) {
  CLI::App app{"Talk to Merovan devices and decode their frames."};
  app.require_subcommand(1);

  // One line per subcommand; each is defined in its own file.
  merovan::tool::add_decode_command(app);
  merovan::tool::add_send_command(app);
  merovan::tool::add_new_command(app);
  merovan::tool::add_encode_command(app);
  merovan::tool::add_reset_command(app);
  merovan::tool::add_monitor_command(app);
  merovan::tool::add_info_command(app);
  merovan::tool::add_download_command(app);
  merovan::tool::add_discover_command(app);
  merovan::tool::add_devices_command(app);
  merovan::tool::add_configure_command(app);

  CLI11_PARSE(app, argc, argv);
  return merovan::tool::g_exit_status;
}
