// The subcommands of the merovan tool. Each lives in a file of its own and adds itself to the
// application here; main.cpp only lists them.
#pragma once

#include <CLI/CLI.hpp>

namespace merovan::tool {

// Set by the subcommand that ran: the process exit status (merovan::cli's convention).
extern int g_exit_status;

void add_decode_command(CLI::App& app);
void add_encode_command(CLI::App& app);
void add_new_command(CLI::App& app);
void add_messages_command(CLI::App& app);
void add_send_command(CLI::App& app);
void add_reset_command(CLI::App& app);
void add_monitor_command(CLI::App& app);
void add_info_command(CLI::App& app);
void add_download_command(CLI::App& app);
void add_discover_command(CLI::App& app);
void add_devices_command(CLI::App& app);
void add_configure_command(CLI::App& app);

}  // namespace merovan::tool
