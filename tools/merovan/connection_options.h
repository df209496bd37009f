// What the merovan subcommands that open a connection share: the options that name the device
// (--tcp, --udp or --serial, and --port), the open itself, and error lines that name the
// library's last error by its text.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "merovan/interface_record.h"
#include "merovan/win_types.h"

namespace merovan::tool {

struct ConnectionOptions {
  DWORD transport = MVINTF_UDP;
  std::string address;  // IPv4 address, or a serial line (a name under /dev or a path)
  unsigned port = 0;    // TCP port; 0 for the device port 2729
};

// Adds --tcp ADDRESS, --udp ADDRESS, --serial LINE (one of them required) and --port.
void add_connection_options(CLI::App* command, ConnectionOptions& options);

// Opens the connection the options name. On failure returns null after writing one line
// "merovan NAME: cannot open ADDRESS: TEXT" to standard error.
tagMVINTF* open_connection(const char* name, const ConnectionOptions& options);

// The text of a library error code ("error N" for a code the table lacks).
std::string error_text(DWORD code);

}  // namespace merovan::tool
